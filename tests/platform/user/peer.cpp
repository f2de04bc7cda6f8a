// The window peer for the spy's station test, which lists this file among
// its sources (see peer.h); the layer's own tests link it from the toolkit.
#include "../../toolkit/src/window_peer.cpp"
