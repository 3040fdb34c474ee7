/*
 * Turns a driver library, or a set of linked-in functions, into a Driver that holds the bound
 * exports. The Driver owns the loaded module and frees it in its destructor, so function pointers
 * taken from it must not be used after it is gone.
 */
#include "convhost/loader.h"

#include "platform/module.h"

namespace convhost {
namespace {

// Exports are bound by name; void(*)() is the neutral function type between
// GetProcAddress's FARPROC and the export's own type.
template <class Fn> Fn bind(HMODULE m, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

} // namespace

std::unique_ptr<Driver> Driver::load(const std::string& name, std::string* error) {
    HMODULE m = LoadLibraryA(name.c_str());
    if (!m) {
        *error = "cannot load driver library " + name;
        return nullptr;
    }
    // Owning the module from here on means the early return below also unloads it.
    std::unique_ptr<Driver> d(new Driver);
    d->module_ = m;
    d->listFr_ = bind<CvtListFn>(m, CVT_EXPORT_LIST_FR);
    d->listTo_ = bind<CvtListFn>(m, CVT_EXPORT_LIST_TO);
    d->initFr_ = bind<CvtInitFn>(m, CVT_EXPORT_INIT_FR);
    d->initTo_ = bind<CvtInitFn>(m, CVT_EXPORT_INIT_TO);
    if (!d->listFr_ || !d->listTo_) {
        *error = name + " is not a converter driver (no format lists)";
        return nullptr;
    }
    return d;
}

std::unique_ptr<Driver> Driver::from_exports(CvtListFn listFr, CvtListFn listTo, CvtInitFn initFr,
                                             CvtInitFn initTo) {
    // module_ stays null, so the destructor frees no library.
    std::unique_ptr<Driver> d(new Driver);
    d->listFr_ = listFr;
    d->listTo_ = listTo;
    d->initFr_ = initFr;
    d->initTo_ = initTo;
    return d;
}

Driver::~Driver() {
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

std::vector<uint16_t> Driver::list(CvtListFn fn) {
    // Called with null and 0 the export gives its count; the second call fills the array and its
    // result sets the final length.
    uint16_t n = fn(nullptr, 0);
    std::vector<uint16_t> formats(n);
    if (n) formats.resize(fn(formats.data(), n));
    return formats;
}

} // namespace convhost
