// The reference parser and matcher.  Only the shapes that change meaning are modelled: a literal
// run gives its last character to a closure after it, a "$" right after an operand belongs to that
// operand (so /ab$*/ is (ab$)*), and a "{" after an anchor, or one that does not begin a valid
// interval, is a literal.
#include "regex_reference.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace regex_reference {

// Parses a pattern by recursive descent into a tree of nodes, then matches it by computing sets of
// end positions instead of backtracking. The parser's methods share one cursor, and a null node
// from any of them rejects the whole pattern. For a node and a start offset the matcher returns a
// 64-bit mask of all offsets where a match can end, and it builds a parent's mask from its
// children's. The entry points try starts in order and take the highest bit, which gives the
// leftmost, longest match.
NodePtr make(Node::Kind kind) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    return n;
}

// Takes ownership of both children. Operators with one operand keep it in left, which is where the
// matcher looks for it.
NodePtr make(Node::Kind kind, NodePtr left, NodePtr right) {
    NodePtr n = make(kind);
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
}

namespace {

// Counted in characters after escapes are decoded. A longer run goes on as a second literal joined
// by a cat node.
constexpr size_t longest_run = 255;
// Bounds above this reject the pattern in closure(); they do not turn the braces into literal
// text.
constexpr int largest_count = 255;

// For "{2,5}" min is 2, max is 5 and length is 5, both braces included.
struct Interval {
    int min, max;
    size_t length;   // of its text; 0 when the text there is not an interval
};

// One item of a bracket expression; next is the offset just after its text. The value -1 also
// tells bracket() that no range can start or end at this item.
struct Member {
    bool ok;            // false: an unknown class name
    int value;          // -1 for a named class
    std::bitset<256> named;
    size_t next;
};

// Holds a view of the pattern, so the text must outlive the parser. The cursor moves forward
// except in run(), which steps back over one character to leave it for a closure.
class Parser {
public:
    Parser(std::string_view pattern, bool gnu) : p_(pattern), gnu_(gnu) {}

    NodePtr parse_all() {
        if (p_.empty()) return make(Node::empty);
        NodePtr n = alternation();
        // Text left over means an unmatched ")": in "a)" the concatenation stops at the
        // parenthesis and no group is open to take it.
        if (!n || pos_ != p_.size()) return nullptr;
        return n;
    }

private:
    // Reads NUL past the end. A real NUL in the pattern looks the same, so code that must tell
    // them apart also compares the offset with the size.
    char at(size_t i) const { return i < p_.size() ? p_[i] : '\0'; }
    char peek() const { return at(pos_); }

    NodePtr alternation() {
        NodePtr n = concatenation();
        while (n && peek() == '|') {
            ++pos_;
            NodePtr right = concatenation();
            if (!right) return nullptr;
            // Groups to the left: a|b|c becomes alt(alt(a, b), c).
            n = make(Node::alt, std::move(n), std::move(right));
        }
        return n;
    }

    NodePtr concatenation() {
        NodePtr n;
        // Stops at "|" and ")" without consuming them; alternation() and the group case of atom()
        // do that.
        while (pos_ < p_.size() && peek() != '|' && peek() != ')') {
            NodePtr c = closure();
            if (!c) return nullptr;
            n = n ? make(Node::cat, std::move(n), std::move(c)) : std::move(c);
        }
        return n ? std::move(n) : make(Node::empty);   // an empty alternative
    }

    // Each operator wraps the node built so far, so a*+ becomes plus(star(a)).
    NodePtr closure() {
        bool anchor = false;
        NodePtr n = atom(&anchor);
        while (n) {
            char c = peek();
            if (c == '*' || c == '+' || c == '?') {
                ++pos_;
                n = make(c == '*' ? Node::star : c == '+' ? Node::plus : Node::query, std::move(n));
            } else if (Interval iv = interval(pos_); iv.length && !anchor) {
                if (iv.min > largest_count || iv.max > largest_count) return nullptr;
                if (iv.max != unbounded && iv.min > iv.max) return nullptr;
                pos_ += iv.length;
                NodePtr r = make(Node::repeat, std::move(n));
                r->min = iv.min;
                r->max = iv.max;
                n = std::move(r);
            } else {
                break;
            }
            // Once an operator has wrapped the anchor it is an ordinary operand, so in "^*{2}" the
            // interval does repeat.
            anchor = false;
        }
        return n;
    }

    NodePtr atom(bool* anchor) {
        NodePtr n;
        switch (peek()) {
        case '(':
            ++pos_;
            n = alternation();
            if (!n || peek() != ')') return nullptr;
            ++pos_;
            return n;
        case '*': case '+': case '?':
            // A closure operator with no operand before it rejects the pattern.
            return nullptr;
        case '$':
            ++pos_;
            *anchor = true;
            return make(Node::end);
        case '^':
            ++pos_;
            *anchor = true;
            n = make(Node::start);
            break;
        case '.':
            ++pos_;
            n = make(Node::any);
            break;
        case '[':
            n = bracket();
            if (!n) return nullptr;
            break;
        default:
            if (gnu_operator_at(pos_)) {
                n = gnu_operator();
                if (n->kind != Node::klass) return n;   // an assertion takes no folded "$"
                break;
            }
            n = run();
            break;
        }
        if (peek() == '$') {   // belongs to the operand: the operand must end the subject
            ++pos_;
            n = make(Node::cat, std::move(n), make(Node::end));
        }
        return n;
    }

    bool closure_at(size_t i) const {
        char c = at(i);
        return c == '*' || c == '+' || c == '?' || interval(i).length;
    }

    static bool run_character(char c) {
        return std::string_view("|*+?()^$.[").find(c) == std::string_view::npos;   // NUL is a character too
    }

    NodePtr run() {
        NodePtr n = make(Node::literal);
        // The first character is taken without a test. That is how a "{" that follows an anchor or
        // begins no valid interval becomes literal.
        n->text += character();
        size_t last = std::string_view::npos;
        while (n->text.size() < longest_run && pos_ < p_.size() && run_character(peek()) &&
               !(peek() == '{' && closure_at(pos_)) && !gnu_operator_at(pos_)) {
            last = pos_;
            n->text += character();
        }
        // In "abc*" the run reads "abc", then drops "c" and moves the cursor back to offset 2, so
        // the next atom is "c" and takes the star. For an escaped character, last is the offset of
        // its backslash, so the whole escape is read again.
        if (n->text.size() > 1 && last != std::string_view::npos && closure_at(pos_)) {
            n->text.pop_back();
            pos_ = last;
        }
        return n;
    }

    // One character of a run: plain, or a backslash and its escape.
    char character() {
        if (peek() != '\\') return p_[pos_++];
        ++pos_;
        return static_cast<char>(escape(&pos_));
    }

    // Expects *i just after the backslash and leaves it after the escape. A backslash that ends
    // the pattern stands for itself and moves nothing.
    int escape(size_t* i) const {
        char c = at(*i);
        if (*i >= p_.size()) return '\\';
        static const std::string_view letters = "ntfbrav";
        static const int values[] = {'\n', '\t', '\f', '\b', '\r', '\a', '\v'};
        if (size_t k = letters.find(c); k != std::string_view::npos) {
            ++*i;
            return values[k];
        }
        if (c >= '0' && c <= '7') {
            int v = 0;
            for (int n = 0; n < 3 && at(*i) >= '0' && at(*i) <= '7'; ++n) v = v * 8 + (at((*i)++) - '0');
            // Three octal digits can exceed a byte: \777 is 511 and is cut to 255, while \101 is
            // 65.
            return v & 0xFF;
        }
        if (c == 'x') {
            ++*i;
            int v = 0, digits = 0;
            while (digits < 2 && *i < p_.size() && std::isxdigit(static_cast<unsigned char>(at(*i)))) {
                char h = at((*i)++);
                // Setting bit 0x20 lowers a hex letter, so "B" counts as 11 and \x4B gives 4 * 16
                // + 11 = 75.
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
                ++digits;
            }
            return digits ? v : 'x';
        }
        ++*i;
        return static_cast<unsigned char>(c);
    }

    // Looks ahead without moving the cursor, so run() and closure_at() can ask too. Accepts {n},
    // {n,}, {,m} and {n,m}; with {,m} the minimum stays 0.
    Interval interval(size_t i) const {
        const size_t begin = i;
        if (at(i) != '{') return {0, 0, 0};
        ++i;
        auto number = [&](int* out) {
            if (!std::isdigit(static_cast<unsigned char>(at(i))) || i >= p_.size()) return false;
            long v = 0;
            while (i < p_.size() && std::isdigit(static_cast<unsigned char>(at(i)))) {
                // Capping the value keeps a long digit string from overflowing, yet leaves it
                // above largest_count, so closure() still rejects it.
                v = std::min(v * 10 + (at(i) - '0'), 100000L);
                ++i;
            }
            *out = static_cast<int>(v);
            return true;
        };
        Interval iv{0, 0, 0};
        bool has_min = number(&iv.min);
        if (at(i) == ',') {
            ++i;
            if (!number(&iv.max)) {
                if (!has_min) return {0, 0, 0};
                iv.max = unbounded;
            }
        } else {
            if (!has_min) return {0, 0, 0};
            iv.max = iv.min;
        }
        if (at(i) != '}' || i >= p_.size()) return {0, 0, 0};
        iv.length = i + 1 - begin;
        return iv;
    }

    Member member(size_t i) const {
        if (at(i) == '[' && at(i + 1) == ':') {
            size_t e = i + 2;
            while (e < p_.size() && std::isalpha(static_cast<unsigned char>(at(e)))) ++e;
            // Without a name and the closing ":]" this is no class, and the "[" falls through to
            // be an ordinary member.
            if (e > i + 2 && at(e) == ':' && at(e + 1) == ']' && e + 1 < p_.size()) {
                static const std::pair<std::string_view, int (*)(int)> classes[] = {
                    {"alpha", isalpha}, {"digit", isdigit}, {"alnum", isalnum}, {"upper", isupper},
                    {"lower", islower}, {"space", isspace}, {"blank", isblank}, {"punct", ispunct},
                    {"print", isprint}, {"graph", isgraph}, {"cntrl", iscntrl}, {"xdigit", isxdigit},
                };
                std::string_view name = p_.substr(i + 2, e - i - 2);
                for (const auto& [known, has] : classes) {
                    if (name != known) continue;
                    Member m{true, -1, {}, e + 2};
                    // The class is expanded at parse time, so its contents follow the C locale in
                    // force then.
                    for (int c = 0; c < 256; ++c) m.named[c] = has(c) != 0;
                    return m;
                }
                return {false, 0, {}, 0};
            }
        }
        if (at(i) == '\\') {
            size_t j = i + 1;
            int v = escape(&j);
            return {true, v, {}, j};
        }
        // The unsigned cast keeps high bytes in 128 to 255; a negative value would be taken for a
        // named class and could not index the set.
        return {true, static_cast<unsigned char>(at(i)), {}, i + 1};
    }

    NodePtr bracket() {
        ++pos_;   // "["
        bool complement = peek() == '^';
        if (complement) ++pos_;
        NodePtr n = make(Node::klass);
        int prev = -1;
        for (bool first = true;; first = false) {
            if (pos_ >= p_.size()) return nullptr;
            // A "]" in first place, also after "^", is a member: []a] holds "]" and "a".
            if (peek() == ']' && !first) {
                ++pos_;
                break;
            }
            // A "-" makes a range only between two members. In [a-] it is literal, as it is after
            // a named class or a finished range.
            if (peek() == '-' && prev >= 0 && pos_ + 1 < p_.size() && at(pos_ + 1) != ']') {
                Member upper = member(pos_ + 1);
                if (!upper.ok) return nullptr;
                // A reversed range or a class as upper end fails this test, and the "-" is added
                // as a plain member: [z-a] holds "z", "-" and "a".
                if (upper.value >= prev) {
                    for (int c = prev; c <= upper.value; ++c) n->members[c] = true;
                    pos_ = upper.next;
                    // The end of a range cannot start another, so [a-c-e] holds a, b, c, "-" and
                    // e.
                    prev = -1;
                    continue;
                }
            }
            Member m = member(pos_);
            if (!m.ok) return nullptr;
            if (m.value < 0) {
                n->members |= m.named;
            } else {
                n->members[m.value] = true;
            }
            prev = m.value;
            pos_ = m.next;
        }
        if (complement) n->members.flip();
        return n;
    }

    // A GNU operator at i (a backslash and its letter), in the GNU dialect.
    bool gnu_operator_at(size_t i) const {
        // In the other dialect such text reaches escape(), where \w is simply "w".
        return gnu_ && at(i) == '\\' && i + 1 < p_.size() &&
               std::string_view("sSwWyB<>").find(at(i + 1)) != std::string_view::npos;
    }

    NodePtr gnu_operator() {
        char c = at(pos_ + 1);
        pos_ += 2;
        switch (c) {
        case 'y': return make(Node::word_boundary);
        case 'B': return make(Node::not_word_boundary);
        case '<': return make(Node::word_start);
        case '>': return make(Node::word_end);
        default: break;
        }
        NodePtr n = make(Node::klass);
        // Starts at 1, so byte 0 is in none of these classes, not even the negated \S and \W,
        // whereas [^a] does hold it.
        for (int b = 1; b < 256; ++b) {
            bool word = std::isalnum(b) || b == '_';
            bool space = std::isspace(b) != 0;
            n->members[b] = c == 's' ? space : c == 'S' ? !space : c == 'w' ? word : !word;
        }
        return n;
    }

    std::string_view p_;
    bool gnu_;
    size_t pos_ = 0;
};

// Sets of positions are bit masks, so subjects are at most longest_subject bytes.
using Positions = uint64_t;

// Serves one subject. The memo is keyed by node address, so the tree must stay alive and unchanged
// while the matcher is in use.
class Matcher {
public:
    explicit Matcher(std::string_view subject) : s_(subject) {
        if (s_.size() > longest_subject) std::abort();
    }

    // Every end of a match of n that starts at i.
    Positions ends(const Node* n, size_t i) {
        // This reference is held across the recursion in compute(), which may insert more nodes.
        // That works because unordered_map keeps references to its elements valid when it
        // rehashes.
        Memo& m = memo_[n];
        if (m.known >> i & 1) return m.ends[i];
        Positions out = compute(n, i);
        m.known |= Positions{1} << i;
        m.ends[i] = out;
        return out;
    }

private:
    struct Memo {
        Positions known = 0;
        // One slot more than the longest subject, because the offset after the last byte is also a
        // position.
        Positions ends[longest_subject + 1];
    };

    Positions step(const Node* n, Positions from) {
        Positions out = 0;
        for (size_t j = 0; from; ++j, from >>= 1)
            if (from & 1) out |= ends(n, j);
        return out;
    }

    // Everything reachable from `from` by any number of further matches of n, `from` included.
    Positions closure(const Node* n, Positions from) {
        Positions out = from, frontier = from;
        while (frontier) {
            // Following up just the newly reached positions makes the loop end even when the
            // operand matches empty, as in (a?)*.
            Positions next = step(n, frontier) & ~out;
            out |= next;
            frontier = next;
        }
        return out;
    }

    static Positions at(size_t i) { return Positions{1} << i; }
    static bool word(unsigned char c) { return std::isalnum(c) || c == '_'; }

    Positions compute(const Node* n, size_t i) {
        // The 0 used at the end of the subject is also a possible member of a class, so the cases
        // below test the offset before they trust c.
        const unsigned char c = i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0;
        switch (n->kind) {
        case Node::literal:
            return s_.substr(i).substr(0, n->text.size()) == n->text && i + n->text.size() <= s_.size()
                       ? at(i + n->text.size()) : 0;
        case Node::any:
            return i < s_.size() ? at(i + 1) : 0;
        case Node::klass:
            return i < s_.size() && n->members[c] ? at(i + 1) : 0;
        case Node::start:
            return i == 0 ? at(i) : 0;
        case Node::end:
            return i == s_.size() ? at(i) : 0;
        case Node::empty:
            return at(i);
        case Node::word_boundary:
        case Node::not_word_boundary:
        case Node::word_start:
        case Node::word_end: {
            // Both edges of the subject count as non-word, so in an empty subject \B holds and \y
            // does not.
            bool behind = i > 0 && word(static_cast<unsigned char>(s_[i - 1]));
            bool ahead = i < s_.size() && word(c);
            bool holds = n->kind == Node::word_boundary       ? behind != ahead
                         : n->kind == Node::not_word_boundary ? behind == ahead
                         : n->kind == Node::word_start        ? !behind && ahead
                                                              : behind && !ahead;
            return holds ? at(i) : 0;
        }
        case Node::cat:
            // Every end of the left side is a start for the right. For a*a on "aaa" from 0, the
            // left ends at 0, 1, 2 or 3, and the right then ends at 1, 2 or 3.
            return step(n->right.get(), ends(n->left.get(), i));
        case Node::alt:
            return ends(n->left.get(), i) | ends(n->right.get(), i);
        case Node::query:
            return ends(n->left.get(), i) | at(i);
        case Node::star:
            return closure(n->left.get(), at(i));
        case Node::plus:
            return closure(n->left.get(), ends(n->left.get(), i));
        case Node::repeat: {
            Positions current = at(i);
            // For a{2,3} on "aaaa" from 0, this loop leaves {2} and the optional round below adds
            // 3. An empty set stops either loop early, since no further round can match.
            for (int k = 0; k < n->min && current; ++k) current = step(n->left.get(), current);
            if (n->max == unbounded) return closure(n->left.get(), current);
            Positions out = current;
            for (int k = n->min; k < n->max && current; ++k) {
                current = step(n->left.get(), current);
                out |= current;
            }
            return out;
        }
        }
        return 0;
    }

    std::string_view s_;
    std::unordered_map<const Node*, Memo> memo_;
};

// The mask must not be zero, for which the builtin is undefined; both callers test it first. With
// ends 1 and 3 and i = 1, the mask is 10, the top bit is 63 - 60 = 3 and the length is 2.
Match first_end(Positions e, size_t i) {
    size_t last = 63 - static_cast<size_t>(__builtin_clzll(e));
    return {static_cast<long>(i), last - i};
}

}  // namespace

NodePtr parse(std::string_view pattern, bool gnu) { return Parser(pattern, gnu).parse_all(); }

// The offset limits where a match may start, not what it sees: "^" still holds only at 0 and word
// operators look at the byte before. An offset past the end finds nothing.
Match match(const Node* tree, std::string_view subject, size_t offset) {
    Matcher m(subject);
    for (size_t i = offset; i <= subject.size(); ++i)
        if (Positions e = m.ends(tree, i)) return first_end(e, i);
    return {-1, 0};
}

std::vector<Match> match_from_each(const Node* tree, std::string_view subject) {
    Matcher m(subject);
    std::vector<Match> out(subject.size() + 1, Match{-1, 0});
    Match next{-1, 0};   // the leftmost match at or after the offset below
    // Going backwards, next already holds the answer for i + 1 when nothing starts at i. For /a/
    // on "xax", entries 0 and 1 are {1, 1} and entries 2 and 3 are {-1, 0}.
    for (size_t i = subject.size() + 1; i-- > 0;) {
        if (Positions e = m.ends(tree, i)) next = first_end(e, i);
        out[i] = next;
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    // Unsigned, so that a byte such as 0xff prints as \xff and not as a sign-extended number. A
    // backslash in the text is copied as it is, so the output cannot always be turned back.
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace regex_reference
