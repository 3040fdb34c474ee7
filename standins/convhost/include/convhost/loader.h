// Loading a converter driver: the library by name through LoadLibraryA, its
// exports bound by name. The list exports are required; a driver without
// import or export support leaves out the matching Init.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "converters/cvt.h"

namespace convhost {

class Driver {
  public:
    // "difconv" loads libdifconv.so beside the program; null with a message.
    static std::unique_ptr<Driver> load(const std::string& name, std::string* error);
    // A driver linked into the program (fuzz targets, tests of a single source).
    static std::unique_ptr<Driver> from_exports(CvtListFn listFr, CvtListFn listTo,
                                                CvtInitFn initFr, CvtInitFn initTo);
    ~Driver();

    std::vector<uint16_t> import_formats() const { return list(listFr_); }
    std::vector<uint16_t> export_formats() const { return list(listTo_); }
    CvtInitFn init_from() const { return initFr_; }
    CvtInitFn init_to() const { return initTo_; }

  private:
    Driver() = default;
    static std::vector<uint16_t> list(CvtListFn fn);
    void* module_ = nullptr;
    CvtListFn listFr_ = nullptr;
    CvtListFn listTo_ = nullptr;
    CvtInitFn initFr_ = nullptr;
    CvtInitFn initTo_ = nullptr;
};

} // namespace convhost
