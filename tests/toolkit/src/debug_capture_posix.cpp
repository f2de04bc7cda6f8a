// Linux: our layer hands every debugger-output text to a sink.
#include "za_test/debug_capture.h"

#include <string.h>
#include <w32layer.h>

namespace za_test::detail {

namespace {
void sink(const char *text, void *context)
{
    static_cast<DebugCapture *>(context)->record(text, strlen(text));
}
} // namespace

void installDebugHook(DebugCapture *capture, bool exclusive)
{
    w32SetDebugSink(sink, capture, exclusive ? 1 : 0);
}

void removeDebugHook()
{
    w32SetDebugSink(nullptr, nullptr, 0);
}

} // namespace za_test::detail
