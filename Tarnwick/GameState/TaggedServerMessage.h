#pragma once
// One server text line split into its inline markup. The server marks stretches of a line with
// three-character tags: "¬" (U+00AC) and two more characters, the same tag opening and closing a
// stretch ("¬pnBob¬pn has fallen"); tab characters separate the fields of a line. Every
// server-text interpreter works on this parsed form.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The tags the client reads ("¬" is 0xC2 0xAC in UTF-8).
namespace ServerTag {
#define TW_SERVER_TAG(name) inline constexpr std::string_view name = "\xC2\xAC" #name;
TW_SERVER_TAG(be)  // answer to the client's own "/be-…" request, never shown
TW_SERVER_TAG(cf)
TW_SERVER_TAG(cn)  // clan name
TW_SERVER_TAG(dd)  // do not display
TW_SERVER_TAG(gm)
TW_SERVER_TAG(hf)  // has fallen
TW_SERVER_TAG(in)  // character information
TW_SERVER_TAG(lf)  // clan member logged off
TW_SERVER_TAG(lg)  // clan member logged on
TW_SERVER_TAG(lo)  // location
TW_SERVER_TAG(mn)  // monster name
TW_SERVER_TAG(nf)  // no longer fallen
TW_SERVER_TAG(pn)  // player name
TW_SERVER_TAG(sh)  // sharing
TW_SERVER_TAG(su)  // sharing ended
TW_SERVER_TAG(th)
TW_SERVER_TAG(tl)
TW_SERVER_TAG(wh)  // who list
#undef TW_SERVER_TAG
}  // namespace ServerTag

// A closed tag and the text that stood just before its closing tag.
struct DataTag {
    std::string tag;
    std::string value;
    bool operator==(const DataTag&) const = default;
};

// The data tags of one tab-separated field, in the order they closed.
using DataTagSet = std::vector<DataTag>;

struct TaggedServerMessage {
    // The tag mark "¬" in UTF-8.
    static constexpr std::string_view tagMark = "\xC2\xAC";

    // The whole line as received.
    std::string sourceString;
    // The tags still open at the end of the line, in the order they were opened, without "¬gm".
    std::vector<std::string> messageTags;
    // One set per tab-separated field; always one more than the line has tabs.
    std::vector<DataTagSet> dataTagSets{DataTagSet{}};
    // The line with every tag removed; tabs stay.
    std::string cleanString;
    bool parsedCleanly = true;
    // "¬gm" was still open at the end of the line.
    bool taggedGM = false;

    TaggedServerMessage() = default;
    // Never fails. Works on user-perceived characters (grapheme clusters), so a mark followed by
    // a combining character is text, not a tag; invalid UTF-8 passes through as text.
    explicit TaggedServerMessage(std::string_view line);

    // The open tags are exactly these, in this order.
    bool hasTags(std::initializer_list<std::string_view> tags) const;
    // One of the open tags is this one.
    bool hasTag(std::string_view tag) const;

    bool operator==(const TaggedServerMessage&) const = default;
};
