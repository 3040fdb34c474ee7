// The registration-script processor (see server/regscript.h).
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "server/regscript.h"

namespace {

// Runs a registration script against the registry, writing its values or taking them away again.
// RegisterFromScript builds one Run, whose go works out the module path and class text, loads and
// splits the whole script, handles the optional module entry and then applies the lines in order.
// When unregistering, apply only deletes values and notes the keys it touched; these are pruned
// after the last line. The Run object holds the shared state: the open class key, the noted keys
// and the replacement texts.
const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                              "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                              "HKEY_DYN_DATA"};

struct Entry {
    // For a path below the class key this is Run's own open handle, so an entry can be used only
    // while that Run lives.
    HKEY base;
    std::string subKey;
};

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool starts_with_ci(const std::u16string& s, size_t at, const char* token) {
    size_t n = std::strlen(token);
    // The position must not be past the end, or the unsigned subtraction would wrap and let the
    // loop read outside the string.
    if (s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (fold(s[at + i]) != fold(char16_t(token[i]))) return false;
    return true;
}

std::u16string substitute(const std::u16string& v, const std::u16string& file,
                          const std::u16string& clsid, const std::u16string& dir) {
    std::u16string out;
    // One pass over the input: inserted text is not scanned again, so a token inside a replacement
    // stays as it is. With the directory C:\srv\, "<@Path>a.dll" becomes "C:\srv\a.dll". The steps
    // of 7 and 8 are the token lengths.
    for (size_t i = 0; i < v.size();) {
        if (starts_with_ci(v, i, "<@File>")) {
            out += file;
            i += 7;
        } else if (starts_with_ci(v, i, "<@CLSID>")) {
            out += clsid;
            i += 8;
        } else if (starts_with_ci(v, i, "<@Path>")) {
            out += dir;
            i += 7;
        } else {
            out.push_back(v[i++]);
        }
    }
    return out;
}

// "#" values: an unsigned 32-bit number with C base rules and nothing after it.
bool parse_number(const std::u16string& s, DWORD& value) {
    size_t i = 0;
    unsigned base = 10;
    // "0x1F" gives 31 and "010" gives 8. The leading 0 of an octal number is left in place as a
    // digit, so a plain "0" still parses, while "0x" alone has no digits left and fails below.
    if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        i = 2;
    } else if (!s.empty() && s[0] == u'0') {
        base = 8;
    }
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        unsigned d;
        if (c >= u'0' && c <= u'9')
            d = unsigned(c - u'0');
        else if (c >= u'a' && c <= u'f')
            d = unsigned(c - u'a' + 10);
        else if (c >= u'A' && c <= u'F')
            d = unsigned(c - u'A' + 10);
        else
            return false;
        // Letters are read as digits in every base, so this test is what refuses "08" or "1F".
        if (d >= base) return false;
        v = v * base + d;
        // Checked after each digit, so the value is at most 0xFFFFFFFF before the next
        // multiplication and cannot overflow 64 bits.
        if (v > 0xFFFFFFFFu) return false;
    }
    value = DWORD(v);
    return true;
}

bool empty_key(HKEY base, const std::string& path) {
    HKEY k;
    // A key that cannot be opened counts as not empty, so prune leaves it alone and moves on to
    // its parent.
    if (RegOpenKeyExA(base, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
    DWORD subs = 1, values = 1;
    LONG rc = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subs, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && subs == 0 && values == 0;
}

// Removes the entry's key and then each shorter path that is left empty.
void prune(const Entry& e) {
    std::string path = e.subKey;
    for (;;) {
        // For "A\B\C" this tries A\B\C, then A\B, then A. A key that is kept needs no early exit:
        // its parents still hold a sub-key and fail the same test. A key already removed through
        // another entry is passed over too.
        if (empty_key(e.base, path)) RegDeleteKeyA(e.base, path.c_str());
        size_t cut = path.find_last_of('\\');
        if (cut == std::string::npos) break;
        path.resize(cut);
    }
}

// The script's lines, checked to end with the empty line inside the resource.
bool split_lines(const unsigned char* data, DWORD size, std::vector<std::u16string>& lines) {
    std::u16string cur;
    // Units are put together from two bytes, low byte first, so the data needs no alignment; an
    // odd last byte is ignored.
    for (DWORD off = 0; off + 1 < size; off += 2) {
        char16_t c = char16_t(data[off] | (data[off + 1] << 8));
        if (c != 0) {
            cur.push_back(c);
            continue;
        }
        // A zero unit with nothing collected is the empty line that ends the script. Data after it
        // is not read.
        if (cur.empty()) return true;
        lines.push_back(cur);
        cur.clear();
    }
    // The data ran out before the empty line. Lines found so far are already in the vector, so the
    // caller must go by the result.
    return false;
}

class Run {
  public:
    Run(HMODULE module, HMODULE resourceModule, REFCLSID clsid, DWORD flags)
        : m_hModule(module), m_hResModule(resourceModule ? resourceModule : module), m_clsid(clsid),
          m_bUnregister((flags & REGSCRIPT_UNREGISTER) != 0), m_dwFlags(flags) {}
    ~Run() {
        if (m_hClassKey) RegCloseKey(m_hClassKey);
    }

    DWORD go() {
        char path[MAX_PATH * 4];
        DWORD n = GetModuleFileNameA(m_hModule, path, sizeof path);
        // A result as large as the buffer means the path was cut off, so it is refused rather than
        // registered.
        if (n == 0 || n >= sizeof path) return REGSCRIPT_E_MODULEPATH;
        m_modulePath.assign(path, n);
        for (auto& c : m_modulePath)
            if (c == '/') c = '\\';
        m_file = platform::ansi_to_utf16(m_modulePath);
        // With C:\srv\gal.dll this gives C:\srv\. If there is no separator, npos + 1 wraps to 0
        // and the directory is empty.
        m_dir = m_file.substr(0, m_file.find_last_of(u'\\') + 1);
        m_classText = platform::guid_to_string(m_clsid);
        m_clsidW = platform::ansi_to_utf16(m_classText);

        std::vector<std::u16string> lines;
        if (DWORD st = load_script(lines)) return st;
        if (m_dwFlags & REGSCRIPT_CLASSKEY) {
            // When unregistering, a class key that cannot be opened ends the run as a success.
            if (!open_class_key()) return m_bUnregister ? 0 : ERROR_CANTOPEN;
            // Noted first and so pruned last, once the sub-keys noted by the script lines have
            // gone.
            m_list.push_back({HKEY_CLASSES_ROOT, "CLSID\\" + m_classText});
            if (DWORD st = module_entry()) return st;
        }
        for (auto& line : lines) {
            bool stop = false;
            DWORD st = apply(line, stop);
            // The first failing line ends the run. Values written by earlier lines stay, and the
            // pruning below is not reached.
            if (st || stop) return st;
        }
        // Pruning waits until every line has deleted its value, since a key named by several lines
        // is empty only after the last of them.
        if (m_bUnregister)
            for (size_t i = m_list.size(); i-- > 0;)
                prune(m_list[i]);
        return 0;
    }

  private:
    DWORD load_script(std::vector<std::u16string>& lines) {
        std::string name = "\"" + m_classText + "\"";
        HRSRC res = nullptr;
        if (m_dwFlags & REGSCRIPT_LANG) {
            std::string lang = "\"" + m_classText + "-LANG\"";
            res = FindResourceA(m_hResModule, lang.c_str(),
                                MAKEINTRESOURCEA(REGSCRIPT_RESOURCE_TYPE));
        }
        // Reached without the language flag, or when the "-LANG" name was not found.
        if (!res)
            res = FindResourceA(m_hResModule, name.c_str(),
                                MAKEINTRESOURCEA(REGSCRIPT_RESOURCE_TYPE));
        if (!res) return REGSCRIPT_E_NORESOURCE;
        HGLOBAL h = LoadResource(m_hResModule, res);
        auto* data = static_cast<const unsigned char*>(h ? LockResource(h) : nullptr);
        // A script that does not end with its empty line inside the resource is
        // as unusable as one that cannot be loaded; nothing is written then.
        if (!data || !split_lines(data, SizeofResource(m_hResModule, res), lines))
            return REGSCRIPT_E_LOADRESOURCE;
        return 0;
    }

    bool open_class_key() {
        // The key is opened once and kept for later lines; the destructor closes it.
        if (m_hClassKey) return true;
        std::string key = "CLSID\\" + m_classText;
        return RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &m_hClassKey, nullptr) == ERROR_SUCCESS;
    }

    // Needs the class key open. Registering stores the module path as the default value of
    // InProcServer32; unregistering removes that value and then tries to delete the key, ignoring
    // failures.
    DWORD module_entry() {
        HKEY k;
        if (!m_bUnregister) {
            if (RegCreateKeyExA(m_hClassKey, "InProcServer32", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &k, nullptr) != ERROR_SUCCESS)
                return ERROR_CANTOPEN;
            LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(m_modulePath.c_str()),
                                     DWORD(m_modulePath.size() + 1));
            RegCloseKey(k);
            return rc == ERROR_SUCCESS ? 0 : ERROR_CANTWRITE;
        }
        if (RegOpenKeyExA(m_hClassKey, "InProcServer32", 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
            RegDeleteValueA(k, nullptr);
            RegCloseKey(k);
            RegDeleteKeyA(m_hClassKey, "InProcServer32");
        }
        return 0;
    }

    // One line; sets stop when the run must end with the returned status.
    DWORD apply(const std::u16string& line, bool& stop) {
        // The first "=" divides the line, so a value may contain more of them but a key path may
        // not.
        size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) return REGSCRIPT_E_NOEQUALS;
        std::string path = platform::utf16_to_ansi(line.substr(0, eq));
        std::u16string value = line.substr(eq + 1);

        HKEY base = nullptr;
        if (!path.empty() && path[0] == '\\') {
            path.erase(0, 1);
            size_t slash = path.find('\\');
            // "\HKEY_LOCAL_MACHINE\Soft\X\Name" selects that root and leaves "Soft\X\Name".
            // "\Foo\Bar" matches no root, so this default stays and the path is kept whole as
            // "Foo\Bar".
            base = HKEY_CURRENT_USER;
            if (slash != std::string::npos) {
                for (const char* root : kRoots) {
                    // The comparison covers only the characters before the separator, so the
                    // length must match as well; otherwise "HKEY_CLASSES" would pass for
                    // HKEY_CLASSES_ROOT.
                    if (path.size() >= slash && strncasecmp(path.c_str(), root, slash) == 0 &&
                        std::strlen(root) == slash) {
                        base = platform::registry_root(root);
                        path.erase(0, slash + 1);
                        break;
                    }
                }
            }
        } else {
            if (!open_class_key()) {
                stop = true;
                return m_bUnregister ? 0 : ERROR_CANTOPEN;
            }
            base = m_hClassKey;
        }
        // "Sub\Name" is value Name in key Sub, "Sub\" is the default value of Sub, and "Name"
        // alone is a value of the base key itself.
        size_t last = path.find_last_of('\\');
        std::string subKey = last == std::string::npos ? "" : path.substr(0, last);
        std::string valueName = last == std::string::npos ? path : path.substr(last + 1);

        HKEY key = base;
        if (!subKey.empty()) {
            // This opens an existing key or creates a missing one. When unregistering, a key
            // created here is noted below and, being empty, is removed by the pruning.
            if (RegCreateKeyExA(base, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS) {
                stop = true;
                return m_bUnregister ? 0 : ERROR_CANTOPEN;
            }
            if (m_bUnregister) m_list.push_back({base, subKey});
        }
        DWORD st = 0;
        if (m_bUnregister) {
            // The result is ignored, so a value that is already gone does not stop the
            // unregistering.
            RegDeleteValueA(key, valueName.c_str());
        } else if (!value.empty() && value[0] == u'#') {
            DWORD number;
            if (!parse_number(value.substr(1), number))
                st = REGSCRIPT_E_NUMBER;
            else if (RegSetValueExA(key, valueName.c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&number), 4) != ERROR_SUCCESS)
                st = ERROR_CANTWRITE;
        } else {
            std::string text = platform::utf16_to_ansi(substitute(value, m_file, m_clsidW, m_dir));
            if (RegSetValueExA(key, valueName.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               DWORD(text.size() + 1)) != ERROR_SUCCESS)
                st = ERROR_CANTWRITE;
        }
        // Without a sub-key the handle is the class key or a root, which later lines still use.
        if (key != base) RegCloseKey(key);
        return st;
    }

    HMODULE m_hModule;
    HMODULE m_hResModule;
    // Refers to the caller's identifier, which must outlive this object.
    const CLSID& m_clsid;
    bool m_bUnregister;
    DWORD m_dwFlags;
    HKEY m_hClassKey = nullptr;
    // Read only when unregistering.
    std::vector<Entry> m_list;
    std::string m_modulePath, m_classText;
    std::u16string m_file, m_dir, m_clsidW;
};

} // namespace

DWORD RegisterFromScript(HMODULE module, HMODULE resourceModule, REFCLSID clsid, DWORD flags) {
    try {
        Run run(module, resourceModule, clsid, flags);
        // If memory runs out inside, unwinding destroys the Run and so closes the class key before
        // the status is returned.
        return run.go();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}
