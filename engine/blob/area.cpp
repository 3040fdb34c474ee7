/*
 * Works out which directory a blob file belongs in, and creates or opens the file there. An area
 * number is resolved through the dictionary: its location list names directories per machine or
 * subdirectories below a base area, and without either the database's own directory is used. An
 * area may spread its files over numbered subdirectories; the index and file name kept in the blob
 * record lead back to the file. The list builders write the byte layout that the resolver reads,
 * so both sides must change together.
 */
#include "blob/area.h"

#include <cctype>
#include <cstring>

#include "core/registry.h"
#include "core/seams.h"
#include "platform/byteorder.h"

namespace {

constexpr unsigned kMaxBaseDepth = 16; // a base chain longer than this is a loop
constexpr unsigned kNameAttempts = 350;
const char kBlobExtension[] = "blb";

// The engine's counter behind unique blob file names.
uint32_t g_nameCounter = 0;

bool put_string(std::vector<uint8_t>* out, const std::string& s) {
    if (s.size() > 255) return false;
    out->push_back(uint8_t(s.size()));
    out->insert(out->end(), s.begin(), s.end());
    return true;
}

// Reads a length-prefixed string of the list into buf (PATH_BUFFER bytes).
bool get_string(const std::vector<uint8_t>& l, size_t* p, char* buf) {
    if (*p >= l.size()) return false;
    size_t n = l[(*p)++];
    // The length is checked against what is left of the list before copying. The position is at
    // most l.size() here, so the subtraction cannot wrap.
    if (n > l.size() - *p || n > PATH_MAX_CHARS) return false;
    std::memcpy(buf, l.data() + *p, n);
    buf[n] = 0;
    *p += n;
    return true;
}

bool is_machine_pc(const char* name) {
    return std::strlen(name) == 2 && std::toupper(uint8_t(name[0])) == 'P' &&
           std::toupper(uint8_t(name[1])) == 'C';
}

bool existing_directory(const char* path) {
    char buf[PATH_BUFFER];
    uint32_t isDir = 0;
    return path_is_directory(buf, path, &isDir) == 0 && isDir;
}

// A drive entry's directory: the drive name in front of the "dir" path ("."
// names the current drive, so the path stands alone).
ErrorCode drive_path(const char* drive, const char* dir, char* out) {
    if (!drive[0] || std::strcmp(drive, ".") == 0)
        return path_join(dir, nullptr, nullptr, nullptr, out);
    size_t d = std::strlen(drive), n = std::strlen(dir);
    // A drive C: and a path \data are simply put together as C:\data; n + 1 copies the terminator
    // too. A drive name without a colon is joined like a directory.
    if (drive[d - 1] == ':') {
        if (d + n > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
        std::memcpy(out, drive, d);
        std::memcpy(out + d, dir, n + 1);
        return 0;
    }
    return path_join(drive, nullptr, nullptr, dir, out);
}

ErrorCode machine_directory(const std::vector<uint8_t>& l, char* out) {
    size_t p = 1;
    bool pcSeen = false;
    char name[PATH_BUFFER], drive[PATH_BUFFER], value[PATH_BUFFER], path[PATH_BUFFER];
    // Entries carry no total size to skip by, so those of other machines are parsed as well, to
    // keep p in step. The first PC entry whose directory exists wins; one that is missing or
    // cannot be built is passed over.
    while (p < l.size()) {
        if (!get_string(l, &p, name) || p >= l.size()) return ERR_BAD_COMPILED_DICT;
        uint8_t count = l[p++];
        bool pc = is_machine_pc(name);
        pcSeen = pcSeen || pc;
        for (uint8_t i = 0; i < count; ++i) {
            if (!get_string(l, &p, drive) || p + 2 > l.size()) return ERR_BAD_COMPILED_DICT;
            uint16_t tag = le_get16(l.data() + p);
            p += 2;
            if (!get_string(l, &p, value)) return ERR_BAD_COMPILED_DICT;
            if (!pc || tag != TAG_AREA_DIR) continue;
            if (drive_path(drive, value, path) == 0 && existing_directory(path)) {
                std::strcpy(out, path);
                return 0;
            }
        }
    }
    return pcSeen ? ERR_NO_AREA_DIRECTORY : ERR_NO_MACHINE;
}

ErrorCode default_directory(CallFrame* frame, char* out, unsigned depth);

ErrorCode area_directory_at(CallFrame* frame, uint16_t number, char* out, unsigned depth) {
    if (depth > kMaxBaseDepth) return ERR_BAD_COMPILED_DICT;
    if (number == 0) return default_directory(frame, out, depth);
    const AreaDef* a = nullptr;
    if (ErrorCode e = dict_area_find(frame, number, &a)) return e;
    const std::vector<uint8_t>& l = a->locations;
    // An empty list with a base goes on below and gives the base's directory unchanged, as the
    // loop then finds nothing to append.
    if (l.empty() && a->base == 0) return default_directory(frame, out, depth);
    if (!l.empty() && l[0] == LOCATIONS_MACHINES) return machine_directory(l, out);
    if (!l.empty() && l[0] != LOCATIONS_BASE) return ERR_BAD_COMPILED_DICT;
    char dir[PATH_BUFFER], sub[PATH_BUFFER];
    if (ErrorCode e = area_directory_at(frame, a->base, dir, depth + 1)) return e;
    // Position 0 holds the kind byte. The names nest in list order: a and b below D:\db give
    // D:\db\a\b.
    for (size_t p = 1; p < l.size();) {
        if (!get_string(l, &p, sub)) return ERR_BAD_COMPILED_DICT;
        if (ErrorCode e = path_join(dir, nullptr, nullptr, sub, dir)) return e;
    }
    std::strcpy(out, dir);
    return 0;
}

// The database's own directory; a store file's is the directory of its area in
// the parent database, resolved with the parent's dictionary.
ErrorCode default_directory(CallFrame* frame, char* out, unsigned depth) {
    const SharedDb* s = frame->shared;
    if (!s || (s->flags & SHARED_NO_PATH) || !s->path[0]) return ERR_NO_AREA_DIRECTORY;
    DbHandleRec* parent = frame->db ? frame->db->parent : nullptr;
    if (s->parent && parent) {
        // Works on a copy, so the caller's frame stays on the store file while the lookup uses the
        // parent's dictionary. The depth goes on counting across this step and so bounds chains
        // that pass through parents too.
        CallFrame pf = *frame;
        pf.db = parent;
        pf.shared = parent->shared;
        seam_dict_bind(&pf);
        return area_directory_at(&pf, s->storeArea, out, depth + 1);
    }
    return path_split(s->path, out, nullptr);
}

} // namespace

// After the kind byte come, for each machine, its name and an entry count, then each entry's
// drive, tag and value; strings have a length byte in front, so the name PC is stored as 2, P, C.
// On failure out may hold part of a list.
ErrorCode area_locations_machines(const std::vector<LocationMachine>& machines,
                                  std::vector<uint8_t>* out) {
    out->assign(1, LOCATIONS_MACHINES);
    for (const LocationMachine& m : machines) {
        if (!put_string(out, m.name) || m.entries.size() > 255) return ERR_BAD_ARGUMENT;
        out->push_back(uint8_t(m.entries.size()));
        for (const LocationEntry& e : m.entries) {
            if (!put_string(out, e.drive)) return ERR_BAD_ARGUMENT;
            // Low byte first, as le_get16 reads it back.
            out->push_back(uint8_t(e.tag));
            out->push_back(uint8_t(e.tag >> 8));
            if (!put_string(out, e.value)) return ERR_BAD_ARGUMENT;
        }
    }
    return out->size() <= AREA_LOCATIONS_MAX ? 0 : ERR_BAD_ARGUMENT;
}

// Without subdirectories the list is the kind byte alone and stands for the base directory itself.
ErrorCode area_locations_base(const std::vector<std::string>& subdirectories,
                              std::vector<uint8_t>* out) {
    out->assign(1, LOCATIONS_BASE);
    for (const std::string& s : subdirectories)
        if (!put_string(out, s)) return ERR_BAD_ARGUMENT;
    return out->size() <= AREA_LOCATIONS_MAX ? 0 : ERR_BAD_ARGUMENT;
}

ErrorCode area_directory(CallFrame* frame, uint16_t number, char* directory) {
    if (!frame || !directory) return ERR_BAD_ARGUMENT;
    return area_directory_at(frame, number, directory, 0);
}

void blob_subdir_name(const uint8_t prefix[4], uint16_t index, char* name) {
    size_t n = 0;
    for (; n < 4 && prefix && prefix[n]; ++n)
        name[n] = char(prefix[n]);
    // A null prefix or one starting with a zero byte gives BLOBS.
    if (n == 0) n = std::strlen(std::strcpy(name, "BLOBS"));
    auto digit = [](uint32_t v) { return char(v <= 9 ? 48 + v : 55 + v); };
    // The files of a directory are found again by the index in their
    // references, so writers and readers keep this exact rule, including its
    // shared names (16 is named like 0, 257 like 17).
    uint32_t i = index;
    if (i > 256) {
        name[n++] = digit(i >> 8);
        i &= 0xFF;
    }
    // 300 is 0x12C and gives 1, 2, C. 256 is not above 256, so its upper digit is 16 and the name
    // ends in G0.
    if (i > 16) name[n++] = digit(i >> 4);
    name[n++] = digit(i & 15);
    name[n] = 0;
}

// A nonzero useGiven keeps the stored index, so an existing file is looked for where it was put;
// otherwise a random one is drawn and returned through index.
ErrorCode blob_file_directory(CallFrame* frame, const AreaDef* area, uint16_t* index,
                              uint32_t useGiven, bool create, char* directory) {
    if (!frame || !index || !directory) return ERR_BAD_ARGUMENT;
    char dir[PATH_BUFFER];
    if (ErrorCode e = area_directory(frame, area ? area->number : 0, dir)) return e;
    // The cap of 4096 keeps the index at 4095 or below, so the top digit of the name is F at most.
    const uint16_t count = area ? (area->subdirCount > 4096 ? 4096 : area->subdirCount) : 0;
    if (count == 0) {
        *index = 0;
        std::strcpy(directory, dir);
        return 0;
    }
    if (useGiven) {
        if (*index >= count) *index = 0;
    } else {
        *index = uint16_t(random_range(&frame->env->random, 0, count - 1u));
    }
    char name[16];
    blob_subdir_name(area->prefix, *index, name);
    if (ErrorCode e = path_join(dir, nullptr, nullptr, name, dir)) return e;
    // Only a create makes the subdirectory; when reading, a missing one is left for the open to
    // report.
    if (create && !existing_directory(dir))
        if (ErrorCode e = dir_create(dir)) return e;
    std::strcpy(directory, dir);
    return 0;
}

ErrorCode blob_file_create(const char* directory, const char* extension, char first, uint32_t flags,
                           char* path, FileHandle* file) {
    char dir[PATH_BUFFER];
    size_t n = std::strlen(directory);
    while (n && directory[n - 1] == ' ')
        --n;
    if (n + 1 > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    std::memcpy(dir, directory, n);
    if (n && dir[n - 1] != '\\' && dir[n - 1] != '/' && dir[n - 1] != ':') dir[n++] = '\\';
    dir[n] = 0;
    const uint32_t mode = std::strlen(extension) < 3 ? 1 : 0;
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        char name[13];
        temp_name_make(&g_nameCounter, name, extension, first, mode);
        if (n + std::strlen(name) > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
        std::strcpy(dir + n, name);
        ErrorCode e =
            file_open(dir, flags | FILE_READ_WRITE | FILE_CREATE | FILE_CREATE_NEW, file, 0);
        if (e == 0) {
            std::strcpy(path, dir);
            return 0;
        }
        // The failed create may have left a file behind, so it is deleted; another name would not
        // help on a full disk.
        if (e == ERR_IO_DISK_FULL) {
            file_delete(dir);
            return e;
        }
        if (e == ERR_IO_PATH_NOT_FOUND || e == 0x8212 || e == ERR_IO_PATH_TOO_LONG) return e;
        dir[n] = 0;
    }
    return ERR_IO_CANNOT_MAKE;
}

// Refusing separators, colons, . and .. keeps the joined path inside the given directory. The cast
// prevents bytes from 0x80 up from counting as control characters.
bool blob_plain_name(const char* name) {
    if (!name || !name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':' || uint8_t(*c) < 32) return false;
    return true;
}

ErrorCode blob_frame_enter(BlobRec* blob, CallFrame* frame) {
    if (ErrorCode e = call_enter(blob->db, blob->storeContainer, NEED_NONE, 0, 0, nullptr, frame))
        return e;
    return seam_dict_bind(frame);
}

ErrorCode blob_area_file_path(CallFrame* frame, BlobRec* blob, bool create) {
    if (!create && !blob_plain_name(blob->name)) return ERR_BAD_FILE_NAME;
    const AreaDef* area = nullptr;
    if (blob->area)
        if (ErrorCode e = dict_area_find(frame, blob->area, &area)) return e;
    char dir[PATH_BUFFER];
    // A new file gets a random subdirectory, stored in blob->subdir; an open uses the index stored
    // there.
    if (ErrorCode e = blob_file_directory(frame, area, &blob->subdir, create ? 0 : 1, create, dir))
        return e;
    if (!create) return path_join(dir, nullptr, nullptr, blob->name, blob->path);
    if (ErrorCode e = blob_file_create(dir, kBlobExtension, 0, 0, blob->path, &blob->file))
        return e;
    // The chosen name goes into the record, so that a later open can rebuild the path from area,
    // subdirectory and name.
    return path_file_name(blob->path, blob->name);
}

namespace {

ErrorCode blob_area_path(BlobRec* blob, bool create) {
    CallFrame frame;
    ErrorCode e = blob_frame_enter(blob, &frame);
    if (!e) e = blob_area_file_path(&frame, blob, create);
    // Runs even if entering the frame failed, and gets the address of e, so the status is returned
    // only after it.
    call_exit(&frame, &e);
    return e;
}

} // namespace

// A caller's file is created or emptied at the path it already has. For an area file the
// subdirectory, name and path are chosen on the way, and the file is already open on success.
ErrorCode blob_file_make(BlobRec* blob) {
    if (blob->kind == REF_CALLER_FILE)
        return file_open(blob->path, FILE_READ_WRITE | FILE_CREATE | FILE_TRUNCATE, &blob->file, 0);
    blob->kind = REF_AREA_FILE;
    return blob_area_path(blob, true);
}

ErrorCode blob_file_open(BlobRec* blob) {
    // A stored reference's name must stay inside its area's directory
    // (blob_area_file_path refuses any other).
    if (blob->kind == REF_AREA_FILE)
        if (ErrorCode e = blob_area_path(blob, false)) return e;
    if (ErrorCode e = file_open(blob->path, FILE_READ_ONLY, &blob->file, 1)) return e;
    // The size found at opening becomes the length of the blob's stream.
    return file_size(&blob->file, &blob->stream.streamLength);
}
