// The glob engine: copies the pattern into 16-bit pattern characters
// (marking escaped bytes), expands braces, expands a leading tilde, compiles
// wildcards and classes into meta characters, walks the directories one
// pattern segment at a time and collects the matching paths.
#include "bsd_glob.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using GlobChar = std::uint16_t;

constexpr GlobChar GC_META = 0x8000;     // a meta character made by compilation
constexpr GlobChar GC_ESCAPED = 0x4000;  // a byte escaped with a backslash
constexpr GlobChar GC_ANY = 0x802A;      // *
constexpr GlobChar GC_ONE = 0x803F;      // ?
constexpr GlobChar GC_SET = 0x805B;      // [
constexpr GlobChar GC_SET_END = 0x805D;  // ]
constexpr GlobChar GC_NOT = 0x8021;      // ! after [
constexpr GlobChar GC_RANGE = 0x802D;    // - between two members
constexpr GlobChar END = 0;

constexpr GlobChar LBRACE = '{';
constexpr GlobChar RBRACE = '}';
constexpr GlobChar LBRACKET = '[';
constexpr GlobChar RBRACKET = ']';
constexpr GlobChar COMMA = ',';
constexpr GlobChar SEP = '/';
constexpr GlobChar DOT = '.';
constexpr GlobChar TILDE = '~';
constexpr GlobChar BACKSLASH = '\\';

// The characters a buffer may use; the one after them is the end.
constexpr int BUFFER_USE = GLOB_BUFFER - 1;

inline bool is_meta(GlobChar c) { return (c & GC_META) != 0; }
inline char byte_of(GlobChar c) { return static_cast<char>(c & 0xFF); }
inline unsigned char fold(unsigned char c, bool nocase) {
    return nocase ? static_cast<unsigned char>(std::tolower(c)) : c;
}

int length_of(const GlobChar* s) {
    int n = 0;
    while (s[n] != END) ++n;
    return n;
}

// The state of one bsd_glob call.
struct GlobCall {
    GlobResult* g;
    std::uint64_t path_bytes = 0;  // bytes of all collected paths, terminators included
};

// ---------------------------------------------------------------- collecting

// Adds one path (the low bytes of its characters) to the record.
int globextend(GlobCall& call, const GlobChar* path) {
    GlobResult* g = call.g;
    const std::size_t slots = 2 + static_cast<std::size_t>(g->path_count) +
                              static_cast<std::size_t>(g->reserved_slots);
    const std::size_t vector_bytes = slots * sizeof(char*);
    const bool first = g->paths == nullptr;
    auto grown = static_cast<char**>(std::realloc(g->paths, vector_bytes));
    if (!grown) {
        bsd_globfree(g);
        return GLOB_NOSPACE;
    }
    g->paths = grown;
    if (first)
        for (int i = 0; i < g->reserved_slots; ++i) g->paths[i] = nullptr;
    const int len = length_of(path);
    call.path_bytes += static_cast<std::uint64_t>(len) + 1;
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(len) + 1));
    if (!copy) {
        g->paths[g->reserved_slots + g->path_count] = nullptr;
        bsd_globfree(g);
        return GLOB_NOSPACE;
    }
    for (int i = 0; i < len; ++i) copy[i] = byte_of(path[i]);
    copy[len] = '\0';
    g->paths[g->reserved_slots + g->path_count++] = copy;
    g->paths[g->reserved_slots + g->path_count] = nullptr;
    if ((g->flags & GLOB_LIMIT) && vector_bytes + call.path_bytes >= GLOB_ARG_SPACE) {
        errno = 0;
        return GLOB_NOSPACE;
    }
    return 0;
}

// Byte-wise order, as unsigned bytes.
int compare_bytes(const void* a, const void* b) {
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Case-insensitive order: signed bytes with only A-Z folded; ties broken
// byte-wise.
int compare_ignoring_case(const void* a, const void* b) {
    const char* s = *static_cast<char* const*>(a);
    const char* t = *static_cast<char* const*>(b);
    for (std::size_t i = 0;; ++i) {
        int x = static_cast<signed char>(s[i]);
        int y = static_cast<signed char>(t[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return x - y;
        if (x == 0) break;
    }
    return std::strcmp(s, t);
}

void sort_paths_from(GlobResult* g, int first_new) {
    const int count = g->path_count - first_new;
    if (count < 2) return;
    const bool nocase = (g->flags & (GLOB_NOCASE | GLOB_ALPHASORT)) != 0;
    std::qsort(g->paths + g->reserved_slots + first_new, static_cast<std::size_t>(count),
               sizeof(char*), nocase ? compare_ignoring_case : compare_bytes);
}

// ---------------------------------------------------------------- system calls

// The low bytes of a path, for the system.
void to_bytes(const GlobChar* path, char* out) {
    int i = 0;
    for (; path[i] != END && i < BUFFER_USE; ++i) out[i] = byte_of(path[i]);
    out[i] = '\0';
}

bool alternative(const GlobResult* g) { return (g->flags & GLOB_ALTDIRFUNC) != 0; }

int path_lstat(const GlobResult* g, const GlobChar* path, struct stat* st) {
    char buf[GLOB_BUFFER];
    to_bytes(path, buf);
    if (alternative(g) && g->lstat_fn) return g->lstat_fn(buf, st);
    return lstat(buf, st);
}

int path_stat(const GlobResult* g, const GlobChar* path, struct stat* st) {
    char buf[GLOB_BUFFER];
    to_bytes(path, buf);
    if (alternative(g) && g->stat_fn) return g->stat_fn(buf, st);
    return stat(buf, st);
}

// A listing of a directory, through the system or the record's functions.
class DirectoryListing {
public:
    DirectoryListing(const GlobResult* g, const char* name)
        : alt_(alternative(g) && g->dir_open && g->dir_read && g->dir_close), g_(g) {
        handle_ = alt_ ? g->dir_open(name) : static_cast<void*>(opendir(name));
    }
    ~DirectoryListing() {
        if (!handle_) return;
        if (alt_) g_->dir_close(handle_);
        else closedir(static_cast<DIR*>(handle_));
    }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    bool opened() const { return handle_ != nullptr; }
    struct dirent* next() {
        return alt_ ? g_->dir_read(handle_) : readdir(static_cast<DIR*>(handle_));
    }

private:
    bool alt_;
    const GlobResult* g_;
    void* handle_ = nullptr;
};

// ---------------------------------------------------------------- matching

// Whether the one name character k matches the class that starts after a
// GC_SET at pat; *after is set to the character after the class.
bool class_matches(GlobChar k, const GlobChar* pat, const GlobChar* pat_end, bool nocase,
                   const GlobChar** after) {
    const unsigned char key = fold(static_cast<unsigned char>(k), nocase);
    const bool negate = pat < pat_end && *pat == GC_NOT;
    if (negate) ++pat;
    bool found = false;
    while (pat < pat_end && *pat != GC_SET_END) {
        const unsigned char lo = fold(static_cast<unsigned char>(*pat++), nocase);
        if (pat + 1 < pat_end && *pat == GC_RANGE) {
            const unsigned char hi = fold(static_cast<unsigned char>(pat[1]), nocase);
            if (lo <= key && key <= hi) found = true;
            pat += 2;
        } else if (lo == key) {
            found = true;
        }
    }
    if (pat < pat_end) ++pat;  // the end of the class
    *after = pat;
    return found != negate;
}

// Whether name matches the compiled pattern from pat up to pat_end.  Every
// pattern character but a star takes exactly one name character, so on a
// mismatch it is enough to let the latest star take one character more: the
// time is bounded by the product of the two lengths, however many stars.
bool match(const GlobChar* name, const GlobChar* pat, const GlobChar* pat_end, bool nocase) {
    const GlobChar* star_pat = nullptr;   // the pattern after the latest star
    const GlobChar* star_name = nullptr;  // where that star's match ends so far
    for (;;) {
        if (pat < pat_end) {
            const GlobChar c = *pat;
            if (c == GC_ANY) {
                star_pat = ++pat;
                star_name = name;
                continue;
            }
            if (*name != END) {
                const GlobChar* next = pat + 1;
                bool same = false;
                if (c == GC_ONE) same = true;
                else if (c == GC_SET) same = class_matches(*name, pat + 1, pat_end, nocase, &next);
                else same = fold(static_cast<unsigned char>(*name), nocase) ==
                            fold(static_cast<unsigned char>(c), nocase);
                if (same) {
                    ++name;
                    pat = next;
                    continue;
                }
            }
        } else if (*name == END) {
            return true;
        }
        if (!star_pat || *star_name == END) return false;
        name = ++star_name;
        pat = star_pat;
    }
}

// ---------------------------------------------------------------- walking

int glob2(GlobCall& call, GlobChar* path, GlobChar* path_end, const GlobChar* pattern);

// Lists the directory named by path (up to path_end) and goes on with the
// entries that match the segment from pattern to rest.
int glob3(GlobCall& call, GlobChar* path, GlobChar* path_end, const GlobChar* pattern,
                   const GlobChar* rest) {
    GlobResult* g = call.g;
    *path_end = END;
    char dir_name[GLOB_BUFFER];
    to_bytes(path, dir_name);
    if (dir_name[0] == '\0') std::strcpy(dir_name, ".");
    errno = 0;
    DirectoryListing listing(g, dir_name);
    if (!listing.opened()) {
        if (g->on_error && (g->on_error(dir_name, errno) != 0 || (g->flags & GLOB_ERR)))
            return GLOB_ABEND;
        return 0;
    }
    const GlobChar* const path_limit = path + BUFFER_USE;
    const bool nocase = (g->flags & GLOB_NOCASE) != 0;
    int status = 0;
    while (struct dirent* entry = listing.next()) {
        const char* name = entry->d_name;
        if (name[0] == '.' && *pattern != DOT) continue;
        GlobChar* out = path_end;
        while (*name && out < path_limit) *out++ = static_cast<unsigned char>(*name++);
        if (*name) {
            status = 1;
            break;
        }
        *out = END;
        if (!match(path_end, pattern, rest, nocase)) continue;
        status = glob2(call, path, out, rest);
        if (status != 0) break;
    }
    *path_end = END;
    return status;
}

// Goes on from a path built so far: segments without meta characters are
// appended, the first one with them is listed; at the end of the pattern the
// path is collected when it exists.
int glob2(GlobCall& call, GlobChar* path, GlobChar* path_end, const GlobChar* pattern) {
    GlobResult* g = call.g;
    const GlobChar* const path_limit = path + BUFFER_USE;
    for (;;) {
        if (*pattern == END) {
            *path_end = END;
            struct stat st;
            if (path_lstat(g, path, &st) != 0) return 0;
            if ((g->flags & GLOB_MARK) && path_end > path && path_end[-1] != SEP) {
                struct stat target;
                const bool dir = S_ISDIR(st.st_mode) ||
                                 (S_ISLNK(st.st_mode) && path_stat(g, path, &target) == 0 &&
                                  S_ISDIR(target.st_mode));
                if (dir) {
                    if (path_end >= path_limit) return 1;
                    *path_end++ = SEP;
                    *path_end = END;
                }
            }
            ++g->match_count;
            return globextend(call, path);
        }
        GlobChar* out = path_end;
        const GlobChar* p = pattern;
        bool meta = false;
        while (*p != END && *p != SEP) {
            if (is_meta(*p)) meta = true;
            if (out >= path_limit) return 1;
            *out++ = *p++;
        }
        if (meta) return glob3(call, path, path_end, pattern, p);
        path_end = out;
        pattern = p;
        while (*pattern == SEP) {
            if (path_end >= path_limit) return 1;
            *path_end++ = *pattern++;
        }
    }
}

// Walks the directories for a compiled pattern, from an empty path; an
// empty pattern yields nothing.
int glob1(GlobCall& call, const GlobChar* pattern) {
    if (pattern[0] == END) return 0;
    GlobChar path[GLOB_BUFFER];
    path[0] = END;
    return glob2(call, path, path, pattern);
}

// ---------------------------------------------------------------- compiling

// A leading ~ or ~user replaced by the home directory, into buf.  Returns
// the pattern to compile (pattern itself when nothing was expanded), or null
// when the expanded pattern does not fit.
const GlobChar* globtilde(const GlobChar* pattern, int flags, GlobChar* buf, bool* expanded) {
    *expanded = false;
    if (!(flags & GLOB_TILDE) || pattern[0] != TILDE) return pattern;
    char user[GLOB_BUFFER];
    int n = 0;
    const GlobChar* rest = pattern + 1;
    for (; *rest != END && *rest != SEP; ++rest) user[n++] = byte_of(*rest);
    user[n] = '\0';
    const char* home = nullptr;
    if (n == 0) {
        home = std::getenv("HOME");
        if (!home) {
            const struct passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
    } else {
        const struct passwd* pw = getpwnam(user);
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home) return pattern;
    GlobChar* out = buf;
    GlobChar* const limit = buf + BUFFER_USE;
    for (; *home; ++home) {
        if (out >= limit) return nullptr;
        *out++ = static_cast<unsigned char>(*home);
    }
    for (; *rest != END; ++rest) {
        if (out >= limit) return nullptr;
        *out++ = *rest;
    }
    *out = END;
    *expanded = true;
    return buf;
}

// Whether the text from p (just after a [ and its !) opens a class: one more
// character follows, and a ] comes after that one.
bool opens_class(const GlobChar* p) {
    if (*p == END) return false;
    for (const GlobChar* q = p + 1; *q != END; ++q)
        if (*q == RBRACKET) return true;
    return false;
}

// Translates a pattern into meta and plain characters; sets GLOB_SAWMAGIC
// for a wildcard.  The output never outruns the input.
void compile(const GlobChar* in, GlobChar* out, int* flags) {
    GlobChar* start = out;
    while (GlobChar c = *in++) {
        switch (c) {
        case LBRACKET: {
            const bool negate = *in == '!';
            const GlobChar* members = negate ? in + 1 : in;
            if (!opens_class(members)) {
                *out++ = LBRACKET;
                break;
            }
            in = members;
            *out++ = GC_SET;
            if (negate) *out++ = GC_NOT;
            c = *in++;
            do {
                *out++ = static_cast<unsigned char>(byte_of(c));
                if (*in == '-' && in[1] != END && in[1] != RBRACKET) {
                    *out++ = GC_RANGE;
                    *out++ = static_cast<unsigned char>(byte_of(in[1]));
                    in += 2;
                }
                c = *in++;
            } while (c != RBRACKET && c != END);
            if (c == END) --in;
            *out++ = GC_SET_END;
            *flags |= GLOB_SAWMAGIC;
            break;
        }
        case '?':
            *out++ = GC_ONE;
            *flags |= GLOB_SAWMAGIC;
            break;
        case '*':
            if (out == start || out[-1] != GC_ANY) *out++ = GC_ANY;
            *flags |= GLOB_SAWMAGIC;
            break;
        default:
            *out++ = static_cast<unsigned char>(byte_of(c));
            break;
        }
    }
    *out = END;
}

// Expands the tilde, compiles, walks, and collects the pattern itself or
// sorts what was found.
int glob0(GlobCall& call, const GlobChar* pattern) {
    GlobResult* g = call.g;
    const int saved_flags = g->flags;
    GlobChar tilde_buf[GLOB_BUFFER];
    bool tilde = false;
    const GlobChar* source = globtilde(pattern, g->flags, tilde_buf, &tilde);
    if (!source) return GLOB_NOSPACE;
    // An expanded pattern is compiled in place, as its own buffer is free then.
    GlobChar compiled_buf[GLOB_BUFFER];
    GlobChar* compiled = tilde ? tilde_buf : compiled_buf;
    compile(source, compiled, &g->flags);

    const int before = g->path_count;
    const int status = glob1(call, compiled);
    if (status != 0) {
        g->flags = saved_flags;
        return status;
    }
    if (g->path_count == before &&
        ((g->flags & GLOB_NOCHECK) ||
         ((g->flags & GLOB_NOMAGIC) && !(g->flags & GLOB_SAWMAGIC)))) {
        g->flags = saved_flags;
        return globextend(call, tilde ? compiled : pattern);
    }
    if (!(g->flags & GLOB_NOSORT)) sort_paths_from(g, before);
    g->flags = saved_flags;
    return 0;
}

int globexp1(GlobCall& call, const GlobChar* pattern);

// The end of a bracket that starts at p, or p itself when no ] follows.
const GlobChar* skip_bracket(const GlobChar* p) {
    const GlobChar* q = p + 1;
    while (*q != END && *q != RBRACKET) ++q;
    return *q == END ? p : q;
}

// Expands the brace at brace: each alternative in turn, with the text before
// and after the braces, goes through brace expansion again.
int globexp2(GlobCall& call, const GlobChar* pattern, const GlobChar* brace) {
    GlobChar buf[GLOB_BUFFER];
    const int prefix = static_cast<int>(brace - pattern);
    std::memcpy(buf, pattern, static_cast<std::size_t>(prefix) * sizeof(GlobChar));
    buf[prefix] = END;

    // The balancing }, brackets skipped.
    int depth = 0;
    const GlobChar* close = brace + 1;
    for (; *close != END; ++close) {
        if (*close == LBRACKET) close = skip_bracket(close);
        else if (*close == LBRACE) ++depth;
        else if (*close == RBRACE) {
            if (depth == 0) break;
            --depth;
        }
    }
    if (depth != 0 || *close == END) return glob0(call, buf);

    const GlobChar* rest = close + 1;
    const int rest_len = length_of(rest);
    const GlobChar* alt = brace + 1;
    depth = 0;
    for (const GlobChar* p = brace + 1; p <= close; ++p) {
        if (*p == LBRACKET) {
            p = skip_bracket(p);
            continue;
        }
        if (*p == LBRACE) {
            ++depth;
            continue;
        }
        if (*p == RBRACE && depth > 0) {
            --depth;
            continue;
        }
        if (*p != RBRACE && !(*p == COMMA && depth == 0)) continue;
        // One alternative, from alt to p: fits, as the two braces are gone.
        const int alt_len = static_cast<int>(p - alt);
        GlobChar* out = buf + prefix;
        std::memcpy(out, alt, static_cast<std::size_t>(alt_len) * sizeof(GlobChar));
        std::memcpy(out + alt_len, rest, (static_cast<std::size_t>(rest_len) + 1) * sizeof(GlobChar));
        const int status = globexp1(call, buf);
        if (status != 0) return status;
        alt = p + 1;
    }
    return 0;
}

// Brace expansion of a whole pattern; {} alone is literal.
int globexp1(GlobCall& call, const GlobChar* pattern) {
    if (pattern[0] == LBRACE && pattern[1] == RBRACE && pattern[2] == END)
        return glob0(call, pattern);
    for (const GlobChar* p = pattern; *p != END; ++p)
        if (*p == LBRACE) return globexp2(call, pattern, p);
    return glob0(call, pattern);
}

// Copies the pattern into characters, escapes marked with GLOB_QUOTE.  False
// when it does not fit.
bool copy_pattern(const char* pattern, int flags, GlobChar* buf) {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern);
    int n = 0;
    while (*p) {
        if (n >= BUFFER_USE) return false;
        GlobChar c = *p++;
        if ((flags & GLOB_QUOTE) && c == BACKSLASH) {
            if (*p) c = *p++;
            c |= GC_ESCAPED;
        }
        buf[n++] = c;
    }
    buf[n] = END;
    return true;
}

}  // namespace

int bsd_glob(const char* pattern, int flags, int (*errfunc)(const char*, int), GlobResult* pglob) {
    pglob->path_count = 0;
    pglob->match_count = 0;
    pglob->reserved_slots = 0;
    pglob->paths = nullptr;
    pglob->flags = flags & ~GLOB_SAWMAGIC;
    pglob->on_error = errfunc;
    GlobChar buf[GLOB_BUFFER];
    // A pattern cut short could match other paths than the one asked for.
    if (!copy_pattern(pattern, flags, buf)) return GLOB_NOSPACE;
    GlobCall call{pglob};
    if (flags & GLOB_BRACE) return globexp1(call, buf);
    return glob0(call, buf);
}

void bsd_globfree(GlobResult* pglob) {
    if (!pglob->paths) return;
    char** slot = pglob->paths + pglob->reserved_slots;
    for (int i = 0; i < pglob->path_count; ++i) std::free(slot[i]);
    std::free(pglob->paths);
    pglob->paths = nullptr;
}
