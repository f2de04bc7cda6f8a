/*
 * While an instance lives, the layer's debug text goes to the given timeline, each entry prefixed
 * "debug: ". Destruction clears the sink.
 */
#include "debug_capture.h"

#include <w32layer.h>

namespace itest {

DebugCapture::DebugCapture(Timeline &timeline) { w32SetDebugSink(sink, &timeline, 1); }

DebugCapture::~DebugCapture() { w32SetDebugSink(nullptr, nullptr, 0); }

void DebugCapture::sink(const char *text, void *context)
{
    static_cast<Timeline *>(context)->add(std::string("debug: ") + text);
}

} // namespace itest
