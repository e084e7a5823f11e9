// %ENV: a write to an element sets the process's environment variable, a
// delete removes it, and clearing or localising the whole hash rebuilds
// the environment from the hash.
#include <sys/stat.h>

#include <cstring>

#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util_rt.h"

namespace {

// The variable an element record names: its key value's string, or the key
// copy it owns (a record without key bytes names the empty string).
const char* env_name(const MAGIC* mg) {
    if (mg->mg_len == MGLEN_SVKEY) {
        STRLEN len;
        return SvPV(reinterpret_cast<SV*>(mg->mg_ptr), len);
    }
    return mg->mg_len > 0 && mg->mg_ptr ? mg->mg_ptr : "";
}

// The string a value gives the environment: undefined is the empty string.
const char* env_value(SV* sv, STRLEN* len) {
    if (!SvOK(sv)) {
        *len = 0;
        return "";
    }
    return SvPV(sv, *len);
}

constexpr size_t PATH_DIR_MAX = 256;

// Is one PATH directory unsafe: too long, relative, or writable by others?
bool unsafe_path_dir(const char* dir, I32 dirlen) {
    if (dirlen < 0 || static_cast<size_t>(dirlen) >= PATH_DIR_MAX || dir[0] != '/') return true;
    struct stat st;
    return stat(dir, &st) == 0 && (st.st_mode & S_IWOTH);
}

bool unsafe_path(const char* s, STRLEN len) {
    char dir[PATH_DIR_MAX];
    const char* end = s + len;
    while (s < end) {
        I32 dirlen;
        const char* delim = Zarn_delimcpy(dir, dir + sizeof dir, s, end, ':', &dirlen);
        if (unsafe_path_dir(dir, dirlen)) return true;
        s = delim + 1;
    }
    return false;
}

}  // namespace

extern "C" int Zarn_magic_setenv(SV* sv, MAGIC* mg) {
    STRLEN len;
    const char* value = env_value(sv, &len);
    const char* name = env_name(mg);
    Zarn_my_setenv(name, value);
    if (ZN_tainting) {
        mg->mg_flags &= ~MGf_TAINTEDDIR;
        if (std::strcmp(name, "PATH") == 0 && unsafe_path(value, len)) mg->mg_flags |= MGf_TAINTEDDIR;
    }
    return 0;
}

extern "C" int Zarn_magic_clearenv(SV*, MAGIC* mg) {
    Zarn_my_setenv(env_name(mg), nullptr);
    return 0;
}

extern "C" int Zarn_magic_set_all_env(SV* sv, MAGIC*) {
    // Only a localisation (made or undone) replaces the whole environment.
    if (!ZN_localizing) return 0;
    Zarn_my_clearenv();
    HV* hv = sv;
    Zarn_hv_iterinit(hv);
    while (HE* entry = hv_iternext(hv)) {
        I32 klen;
        const char* key = Zarn_hv_iterkey(entry, &klen);
        STRLEN len;
        Zarn_my_setenv(key, env_value(Zarn_hv_iterval(hv, entry), &len));
    }
    return 0;
}

extern "C" int Zarn_magic_clear_all_env(SV*, MAGIC*) {
    Zarn_my_clearenv();
    return 0;
}
