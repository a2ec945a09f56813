#include <cctype>
#include <cstring>
#include <strings.h>

#include "check/check_parts.h"

namespace {

// Names longer than this are never suggested, nor are words compared.
constexpr int NAME_LIMIT = 63;
constexpr int SUGGESTION_LIMIT = 3;
constexpr int FAR = NAME_LIMIT + 1;

// The edit distance of a and b, letters compared without case: insertions,
// deletions, substitutions, and a swap of two neighbours as one edit
// (optimal string alignment). FAR for a word past NAME_LIMIT.
int editDistance(const char *a, const char *b)
{
    int aLength = int(strlen(a)), bLength = int(strlen(b));
    if (aLength > NAME_LIMIT || bLength > NAME_LIMIT)
        return FAR;
    auto same = [](char x, char y) { return toupper(uint8_t(x)) == toupper(uint8_t(y)); };
    // The table's row for a's first i - 2, i - 1 and i letters.
    int rows[3][NAME_LIMIT + 1];
    int *older = rows[0], *last = rows[1], *row = rows[2];
    for (int j = 0; j <= bLength; j++)
        last[j] = j;
    for (int i = 1; i <= aLength; i++) {
        row[0] = i;
        for (int j = 1; j <= bLength; j++) {
            int best = last[j - 1] + !same(a[i - 1], b[j - 1]);
            if (last[j] + 1 < best)
                best = last[j] + 1;
            if (row[j - 1] + 1 < best)
                best = row[j - 1] + 1;
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]) &&
                older[j - 2] + 1 < best)
                best = older[j - 2] + 1;
            row[j] = best;
        }
        int *spare = older;
        older = last;
        last = row;
        row = spare;
    }
    return last[bLength];
}

// Key names are written with a KEY_ prefix or without, BTN_ names with
// theirs; people also leave a BTN_ off, or put the wrong one on.
enum NamePrefix { NO_PREFIX, KEY_PREFIX, BTN_PREFIX };

NamePrefix prefixOf(const char *word)
{
    if (strncasecmp(word, "KEY_", 4) == 0)
        return KEY_PREFIX;
    return strncasecmp(word, "BTN_", 4) == 0 ? BTN_PREFIX : NO_PREFIX;
}

const char *withoutPrefix(const char *word)
{
    return prefixOf(word) == NO_PREFIX ? word : word + 4;
}

// How far a word is from a key name: from the name as the table writes it,
// or, prefixes aside, from its letters, a prefix of the other kind costing
// one edit. So "south" is BTN_SOUTH itself, not two edits from SOUND, and
// "KEY_SOUTH" one edit from it.
int keyNameDistance(const char *word, const KeyName &key)
{
    NamePrefix prefix = prefixOf(word);
    bool otherKind = prefix != NO_PREFIX && (prefix == BTN_PREFIX) != key.button;
    int letters = editDistance(withoutPrefix(word), withoutPrefix(key.name)) + otherKind;
    int whole = editDistance(word, key.name);
    return letters < whole ? letters : whole;
}

// How many edits a word may be from a name offered for it, by the length
// of its letters: one up to four, two up to eight, three beyond. More would
// offer short names that merely share a letter or two.
int reachOf(const char *word)
{
    size_t length = strlen(withoutPrefix(word));
    return length == 0 ? 0 : length <= 4 ? 1 : length <= 8 ? 2 : 3;
}

// The nearest names to a word, at most SUGGESTION_LIMIT of them in table
// order, all at the smallest distance found within the word's reach; one
// name of a key only (of BTN_A and BTN_SOUTH the first that comes).
struct Suggestions {
    struct Name {
        const char *text;
        bool keyPrefix; // shown as KEY_ + text, in the word's own style
        int32_t code;   // the key's, or -1 for a command word
    };
    Name name[SUGGESTION_LIMIT];
    int count = 0;
    int distance = FAR;

    void offer(const Name &candidate, int d, int reach)
    {
        if (d > reach || d > distance)
            return;
        if (d < distance) {
            distance = d;
            count = 0;
        }
        for (int i = 0; i < count; i++)
            if (candidate.code >= 0 && name[i].code == candidate.code)
                return;
        if (count < SUGGESTION_LIMIT)
            name[count++] = candidate;
    }
};

// Names of the reader's own tables that a word of that kind could have
// been meant as.
Suggestions suggestNames(const char *word, ProblemWord kind)
{
    Suggestions found;
    int reach = reachOf(word);
    bool keyStyle = prefixOf(word) == KEY_PREFIX;
    if (kind == WORD_COMMAND || kind == WORD_HOTKEY_KEY)
        for (const KeyName *key = keyNameTable; key->name != nullptr; key++)
            if (takesKeyName(kind, *key))
                found.offer({key->name, keyStyle && !key->button, key->code}, keyNameDistance(word, *key), reach);
    const CommandName *words = kind == WORD_COMMAND ? commandTable : kind == WORD_PAD_OPTION ? padOptionTable : nullptr;
    for (const CommandName *command = words; command != nullptr && command->name != nullptr; command++)
        found.offer({command->name, false, -1}, editDistance(word, command->name), reach);
    return found;
}

} // namespace

void formatHint(const ReadProblem &problem, char (&hint)[NOTE_TEXT_SIZE])
{
    hint[0] = '\0';
    if (problem.kind == WORD_OTHER || problem.word == nullptr)
        return;
    if (problem.kind == WORD_PIN || problem.kind == WORD_IRQ_LINE) {
        int32_t pin = 0;
        if (strncasecmp(problem.word, "GPIO", 4) == 0 && pinOfWord(problem.word + 4, problem.kind, pin))
            snprintf(hint, sizeof hint, " (pins are GPIO numbers: %d)", pin);
        return;
    }
    Suggestions found = suggestNames(problem.word, problem.kind);
    if (found.count == 0)
        return;
    int used = snprintf(hint, sizeof hint, " (did you mean ");
    for (int i = 0; i < found.count; i++) {
        const char *separator = i == 0 ? "" : i + 1 == found.count ? " or " : ", ";
        used += snprintf(hint + used, sizeof hint - size_t(used), "%s%s%s", separator,
                         found.name[i].keyPrefix ? "KEY_" : "", found.name[i].text);
    }
    snprintf(hint + used, sizeof hint - size_t(used), "?)");
}
