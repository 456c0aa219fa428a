// A plain reference for the regular-expression engine: a parser of its pattern dialect written
// from the rules alone, and a slow matcher that computes every possible end of every node.  The
// randomized comparisons of the unit tests and the regex fuzzer check the engine against it.
#pragma once
#include <bitset>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace regex_reference {

struct Node {
    enum Kind {
        literal, any, klass, start, end, cat, alt, star, plus, query, repeat, empty,
        word_boundary, not_word_boundary, word_start, word_end,   // \y \B \< \> (GNU operators)
    } kind;
    std::string text;            // literal: its bytes, which must come next
    std::bitset<256> members;    // klass
    int min = 0, max = 0;        // repeat; max is unbounded for {n,}
    std::unique_ptr<Node> left, right;
};
using NodePtr = std::unique_ptr<Node>;

constexpr int unbounded = -1;
constexpr size_t longest_subject = 62;

NodePtr make(Node::Kind kind);
NodePtr make(Node::Kind kind, NodePtr left, NodePtr right = nullptr);

// The tree of a pattern, or null for a pattern the engine must refuse.  The engine may refuse
// more: machines and parser stacks beyond its size limits.  With gnu, \s \S \w \W \y \B \< \>
// are the GNU operators (RegexDialect::gnu), else plain letters.
NodePtr parse(std::string_view pattern, bool gnu = false);

// Leftmost-longest match starting at offset or after it ("^" holds only at 0); start is -1 when
// there is none.  Subjects are at most longest_subject bytes.
struct Match {
    long start;
    size_t length;
};
Match match(const Node* tree, std::string_view subject, size_t offset = 0);
// The match from each offset 0 .. subject.size(), computed together.
std::vector<Match> match_from_each(const Node* tree, std::string_view subject);

// A pattern's text for messages: printable bytes as they are, others as \xHH.
std::string printable(std::string_view text);

}  // namespace regex_reference
