// The match-variable side table: for each pattern whose last match kept
// no copy of its subject, the subject and the text it had, so that $1, $&
// and friends can tell whether that text is still there.
#include <unordered_map>

#include "interp/interp.h"
#include "regex/regexec_internal.h"
#include "value/sv.h"

namespace {

// The subject of a pattern's last match that kept no copy, with the buffer
// and length the match saw.  The subject is not held (holding it would keep
// its value, and so its objects, alive).  The table rests on one invariant:
// value heads stay in their arenas until the interpreter ends (the arenas
// are freed only by Zarn_sv_free_arenas, after the table is cleared), so a
// freed or reused head can still be looked at, and only a head that owns
// that very buffer vouches for it.
struct matched_subject {
    SV* subject;
    const char* text;
    I32 len;
};
std::unordered_map<const REGEXP*, matched_subject> matched_subjects;
// The entry of the pattern matched last: a /g loop finds it at once.
const REGEXP* last_rx = nullptr;
matched_subject* last_entry = nullptr;

matched_subject* find_entry(const REGEXP* rx) {
    if (rx == last_rx) return last_entry;
    auto it = matched_subjects.find(rx);
    if (it == matched_subjects.end()) return nullptr;
    last_rx = rx;
    last_entry = &it->second;
    return last_entry;
}

}  // namespace

extern "C" bool Zarn_reg_owns_text(SV* subject, const char* text, STRLEN len) {
    if (!subject || SvROK(subject)) return false;
    const svtype type = SvTYPE(subject);
    const bool scalar = (type >= SVt_PV && type <= SVt_PVMG) || (type == SVt_PVLV && !isGV_with_GP(subject));
    if (!scalar || SvPVX_const(subject) != text) return false;
    const STRLEN room = SvLEN(subject) ? SvLEN(subject) : SvCUR(subject);
    return room >= len;
}

extern "C" void Zarn_reg_note_subject(REGEXP* rx, SV* subject) {
    const XPVREGEXP* body = RxBODY(rx);
    // Only a buffer the subject owns can be checked later (a reference's
    // text, say, is a temporary); global destruction notes nothing new, as
    // the heads go with the interpreter.
    if (ZN_dirty || !subject || !Zarn_reg_owns_text(subject, body->subbeg, static_cast<STRLEN>(body->sublen))) {
        Zarn_reg_forget_subject(rx);
        return;
    }
    matched_subject* entry = find_entry(rx);
    if (!entry) {
        entry = &matched_subjects.try_emplace(rx).first->second;
        last_rx = rx;
        last_entry = entry;
    }
    *entry = matched_subject{subject, body->subbeg, body->sublen};
}

extern "C" void Zarn_reg_forget_subject(REGEXP* rx) {
    if (matched_subjects.empty()) return;
    if (last_rx == rx) {
        last_rx = nullptr;
        last_entry = nullptr;
    }
    matched_subjects.erase(rx);
}

extern "C" void Zarn_reg_forget_all_subjects(void) {
    matched_subjects.clear();
    last_rx = nullptr;
    last_entry = nullptr;
}

extern "C" const char* Zarn_reg_match_text(const REGEXP* rx) {
    const XPVREGEXP* body = RxBODY(rx);
    if (!body->subbeg || (body->extflags & RXf_COPY_DONE) || matched_subjects.empty()) return body->subbeg;
    const matched_subject* entry = find_entry(rx);
    // Only the text this match recorded is checked; any other was set by
    // the matcher itself and lives while it runs.
    if (!entry || entry->text != body->subbeg) return body->subbeg;
    return Zarn_reg_owns_text(entry->subject, entry->text, static_cast<STRLEN>(entry->len)) ? body->subbeg : nullptr;
}
