// A tiny module for the module-loading scenario: one export by name, and the
// same function by ordinal 1 (a .def file on Windows, the layer's
// w32_ordinal_<n> alias on Linux).
#if defined(_WIN32)
#define CONFMOD_EXPORT extern "C" __declspec(dllexport)
#else
#define CONFMOD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

CONFMOD_EXPORT int confmod_answer(void)
{
    return 42;
}

#if !defined(_WIN32)
CONFMOD_EXPORT int w32_ordinal_1(void) __attribute__((alias("confmod_answer")));
#endif
