/*
 * Starts the program through runZembrotAuto and exits with its result.
 */
#include "startup.h"

int main(int argc, char *argv[])
{
    return za::runZembrotAuto(argc, argv);
}
