// Constants looked up by name when a script first uses them: a module keeps a
// fixed table of names, grouped by name length, and its constant sub answers
// one name at a time.
//
// A module writes (or generates with tools/gen_name_lookup.py) its rows,
// grouped by name length, shortest first:
//
//   constexpr XsNamedConstant NAME_ROWS[] = {
//       xs_iv_constant("ERA", ERA),            // an integer value
//       xs_undefined_constant("SEM_INFO"),     // a name this platform lacks
//       xs_computed_constant("SHMLBA", page),  // IV page(): asked at each lookup
//   };
//   constexpr XsNameTable<std::size(NAME_ROWS)> NAMES(NAME_ROWS);
//
// and its constant sub is one line:
//
//   void XS_Pkg_constant(CV* cv) { xs_name_constant_reply(cv, NAMES, "Pkg"); }
//
// NAMES.lookup(name, len, &iv) gives XS_LOOKUP_NOT_FOUND, XS_LOOKUP_NOT_DEFINED
// or XS_LOOKUP_IV (and only then writes iv).  It switches on the length, then
// on the byte at the position that best tells apart the names of that length
// (chosen when the table is built), then compares whole names: no hashing and
// no allocation.  The reply of the constant sub is (undef, value) for a value,
// else one message naming the package word; a name is shown up to its first
// NUL byte but always compared on its full length.
#ifndef ZARN_XS_NAME_LOOKUP_H
#define ZARN_XS_NAME_LOOKUP_H

#include <cstddef>
#include <cstring>

#include "xsub.h"

enum XsLookupResult : int {
    XS_LOOKUP_NOT_FOUND = 1,    // not one of the module's names
    XS_LOOKUP_NOT_DEFINED = 2,  // a known name this platform does not provide
    XS_LOOKUP_IV = 3,           // an integer value
};

// One name of a table: its kind (XS_LOOKUP_NOT_DEFINED or XS_LOOKUP_IV) and
// either a fixed value or a function that computes it at each lookup.
struct XsNamedConstant {
    const char* name;
    STRLEN len;
    int kind;
    IV value;
    IV (*compute)();
};

namespace xs_name_detail {

constexpr STRLEN text_length(const char* s) {
    STRLEN n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace xs_name_detail

constexpr XsNamedConstant xs_iv_constant(const char* name, IV value) {
    return {name, xs_name_detail::text_length(name), XS_LOOKUP_IV, value, nullptr};
}
constexpr XsNamedConstant xs_undefined_constant(const char* name) {
    return {name, xs_name_detail::text_length(name), XS_LOOKUP_NOT_DEFINED, 0, nullptr};
}
constexpr XsNamedConstant xs_computed_constant(const char* name, IV (*compute)()) {
    return {name, xs_name_detail::text_length(name), XS_LOOKUP_IV, 0, compute};
}

// The longest name a table may hold.
constexpr STRLEN XS_NAME_MAX = 63;

// The rows of one name length and the byte position that separates them.
struct XsNameGroup {
    std::size_t first = 0;
    std::size_t count = 0;
    STRLEN position = 0;
};

template <std::size_t N>
class XsNameTable {
public:
    constexpr explicit XsNameTable(const XsNamedConstant (&rows)[N]) : rows_(rows) {
        for (std::size_t i = 0; i < N; ++i) {
            if (rows[i].len > XS_NAME_MAX) continue;  // refused by sound()
            XsNameGroup& g = groups_[rows[i].len];
            if (g.count == 0) g.first = i;
            ++g.count;
        }
        for (STRLEN len = 1; len <= XS_NAME_MAX; ++len)
            if (groups_[len].count > 1) groups_[len].position = best_position(groups_[len], len);
    }

    // Grouped by length, every name within the length limit, no name twice.
    constexpr bool sound() const {
        for (std::size_t i = 0; i < N; ++i) {
            if (rows_[i].len == 0 || rows_[i].len > XS_NAME_MAX) return false;
            if (i > 0 && rows_[i].len < rows_[i - 1].len) return false;
            for (std::size_t j = 0; j < i; ++j)
                if (same_name(rows_[i], rows_[j])) return false;
        }
        return true;
    }

    constexpr const XsNameGroup& group(STRLEN len) const { return groups_[len]; }

    // Looks the name up by its exact bytes; writes *iv only for XS_LOOKUP_IV.
    int lookup(const char* name, STRLEN len, IV* iv) const {
        if (len == 0 || len > XS_NAME_MAX) return XS_LOOKUP_NOT_FOUND;
        const XsNameGroup& g = groups_[len];
        const unsigned char key = static_cast<unsigned char>(name[g.position]);
        for (std::size_t i = g.first; i < g.first + g.count; ++i) {
            const XsNamedConstant& row = rows_[i];
            if (static_cast<unsigned char>(row.name[g.position]) != key) continue;
            if (std::memcmp(row.name, name, len) != 0) continue;
            if (row.kind == XS_LOOKUP_IV) *iv = row.compute ? row.compute() : row.value;
            return row.kind;
        }
        return XS_LOOKUP_NOT_FOUND;
    }

private:
    static constexpr bool same_name(const XsNamedConstant& a, const XsNamedConstant& b) {
        if (a.len != b.len) return false;
        for (STRLEN k = 0; k < a.len; ++k)
            if (a.name[k] != b.name[k]) return false;
        return true;
    }

    // The position whose bytes leave the smallest largest set of candidates;
    // the earliest such position wins.
    constexpr STRLEN best_position(const XsNameGroup& g, STRLEN len) const {
        STRLEN best = 0;
        std::size_t best_worst = g.count + 1;
        for (STRLEN pos = 0; pos < len; ++pos) {
            std::size_t worst = 0;
            for (std::size_t i = g.first; i < g.first + g.count; ++i) {
                std::size_t same = 0;
                for (std::size_t j = g.first; j < g.first + g.count; ++j)
                    if (rows_[j].name[pos] == rows_[i].name[pos]) ++same;
                if (same > worst) worst = same;
            }
            if (worst < best_worst) {
                best_worst = worst;
                best = pos;
            }
        }
        return best;
    }

    const XsNamedConstant* rows_;
    XsNameGroup groups_[XS_NAME_MAX + 1] = {};
};

// The body of Package::constant(sv) (its row counts the one argument):
// (undef, value) for a name with a value, else one message.  `word` is the
// package word of the messages.
template <std::size_t N>
inline void xs_name_constant_reply(const XsNameTable<N>& table, const char* word) {
    const XsArgs args = xs_begin();
    const OP* op = ZN_op;
    SV* target = op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad ? ZN_curpad[op->targ]
                                                                          : Zarn_sv_newmortal();
    STRLEN len = 0;
    const char* name = SvPV(args[0], len);
    IV value = 0;
    const int code = table.lookup(name, len, &value);
    SV* message = nullptr;
    switch (code) {
    case XS_LOOKUP_IV:
        xs_room(args, 2);
        args[0] = &ZN_sv_undef;
        Zarn_sv_setiv_mg(target, value);
        args[1] = target;
        xs_return(args, 2);
        return;
    case XS_LOOKUP_NOT_FOUND:
        message = Zarn_newSVpvf("%s is not a valid %s macro", name, word);
        break;
    case XS_LOOKUP_NOT_DEFINED:
        message = Zarn_newSVpvf("Your vendor has not defined %s macro %s, used", word, name);
        break;
    default:
        message = Zarn_newSVpvf("Unexpected return type %d while processing %s macro %s, used",
                                code, word, name);
        break;
    }
    xs_return_one(args, Zarn_sv_2mortal(message));
}

#endif
