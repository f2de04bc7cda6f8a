// Window classes: per process, names compared case-insensitively; a class
// name argument may also be an atom (a value below 0x10000).
#include "internal.h"
#include "windows_impl.h"

namespace w32u {

// Pointers at or below 0xFFFF cannot be strings here, so the value itself is taken as an atom. A
// null name passes this test too, so callers that must tell null apart check it first.
bool isAtomArgument(LPCSTR name)
{
    return reinterpret_cast<uintptr_t>(name) <= 0xFFFFu;
}

// The caller holds layer().mu. The map is keyed by the lowercased name, so a name finds its class
// in one lookup and "Edit" and "EDIT" reach the same entry. An atom needs a scan over every
// registered class.
std::shared_ptr<WindowClass> findClassLocked(LPCSTR name)
{
    Layer &l = layer();
    if (name == nullptr)
        return nullptr;
    if (isAtomArgument(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (auto &entry : l.classes)
            if (entry.second->atom == atom)
                return entry.second;
        return nullptr;
    }
    auto it = l.classes.find(lowerCase(name));
    return it == l.classes.end() ? nullptr : it->second;
}

} // namespace w32u

using namespace w32u;

ATOM WINAPI RegisterClassA(const WNDCLASSA *wc)
{
    // Atoms and empty strings are refused as class names, and window extra bytes must lie between
    // 0 and 40000.
    if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr ||
        isAtomArgument(wc->lpszClassName) || wc->lpszClassName[0] == '\0' || wc->cbWndExtra < 0 ||
        wc->cbWndExtra > 40000 || wc->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Layer &l = layer();
    std::lock_guard<std::mutex> lock(l.mu);
    std::string key = lowerCase(wc->lpszClassName);
    if (l.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->proc = wc->lpfnWndProc;
    cls->instance = wc->hInstance;
    cls->style = wc->style;
    cls->wndExtra = wc->cbWndExtra;
    // Atoms stay unique within the process; after wrapping, skip those in use.
    for (;;) {
        cls->atom = l.nextAtom;
        // After 0xFFFF the counter goes back to 0xC000. The scan below then skips any atom a live
        // class still holds.
        l.nextAtom = l.nextAtom == 0xFFFF ? 0xC000 : static_cast<ATOM>(l.nextAtom + 1);
        bool used = false;
        for (auto &entry : l.classes)
            used = used || entry.second->atom == cls->atom;
        if (!used)
            break;
    }
    l.classes.emplace(key, cls);
    return cls->atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE)
{
    Layer &l = layer();
    std::lock_guard<std::mutex> lock(l.mu);
    auto cls = findClassLocked(className);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // The entry is erased by the key of the stored name, so unregistering by atom removes the same
    // entry that unregistering by name would.
    l.classes.erase(lowerCase(cls->name.c_str()));
    return TRUE;
}
