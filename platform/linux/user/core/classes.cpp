// Window classes: per process, per name and instance as local classes are
// on Windows; names compared case-insensitively; a class name argument may
// also be an atom (a value below 0x10000). The layer has no module handles:
// a null instance is the program's own, as Windows reads it.
#include "internal.h"
#include "no_throw.h"
#include "windows_impl.h"

#include <algorithm>

namespace w32u {

bool isAtomArgument(LPCSTR name)
{
    return reinterpret_cast<uintptr_t>(name) <= 0xFFFFu;
}

namespace {

bool sameName(const WindowClass &cls, LPCSTR name)
{
    if (isAtomArgument(name))
        return cls.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    return lowerCase(cls.name.c_str()) == lowerCase(name);
}

// Instances are module bases, aligned to 64 KiB: as on Windows, any value
// within the same 64 KiB names the same instance.
bool sameInstance(HINSTANCE a, HINSTANCE b)
{
    return (reinterpret_cast<uintptr_t>(a) >> 16) == (reinterpret_cast<uintptr_t>(b) >> 16);
}

// The atom of a name: classes of one name share it, as they share the name.
ATOM atomFor(Layer &l, const std::string &name)
{
    for (auto &cls : l.classes)
        if (lowerCase(cls->name.c_str()) == lowerCase(name.c_str()))
            return cls->atom;
    // Atoms stay unique within the process; after wrapping, skip those in use.
    for (;;) {
        ATOM atom = l.nextAtom;
        l.nextAtom = l.nextAtom == 0xFFFF ? 0xC000 : static_cast<ATOM>(l.nextAtom + 1);
        bool used = false;
        for (auto &cls : l.classes)
            used = used || cls->atom == atom;
        if (!used)
            return atom;
    }
}

} // namespace

std::shared_ptr<WindowClass> findClassLocked(LPCSTR name, HINSTANCE instance, ClassMatch match)
{
    if (name == nullptr)
        return nullptr;
    // Newest first: a window made without an instance takes the class
    // registered last under the name, as on Windows.
    for (auto &cls : layer().classes) {
        if (!sameName(*cls, name))
            continue;
        if (sameInstance(cls->instance, instance) ||
            (match == ClassMatch::ForWindow && instance == nullptr))
            return cls;
    }
    return nullptr;
}

} // namespace w32u

using namespace w32u;

ATOM WINAPI RegisterClassA(const WNDCLASSA *wc)
{
    return withoutExceptions<ATOM>(0, [&]() -> ATOM {
        if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr ||
            isAtomArgument(wc->lpszClassName) || wc->lpszClassName[0] == '\0' ||
            wc->cbWndExtra < 0 || wc->cbWndExtra > 40000 || wc->cbClsExtra < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        Layer &l = layer();
        std::lock_guard<std::mutex> lock(l.mu);
        if (findClassLocked(wc->lpszClassName, wc->hInstance, ClassMatch::Exact)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        auto cls = std::make_shared<WindowClass>();
        cls->name = wc->lpszClassName;
        cls->proc = wc->lpfnWndProc;
        cls->instance = wc->hInstance;
        cls->style = wc->style;
        cls->wndExtra = wc->cbWndExtra;
        cls->atom = atomFor(l, cls->name);
        l.classes.insert(l.classes.begin(), cls);
        return cls->atom;
    });
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        Layer &l = layer();
        std::lock_guard<std::mutex> lock(l.mu);
        // Only the class of that instance: another instance's stays in place.
        auto cls = findClassLocked(className, instance, ClassMatch::Exact);
        if (!cls) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        if (cls->windows > 0) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        l.classes.erase(std::find(l.classes.begin(), l.classes.end(), cls));
        return TRUE;
    });
}
