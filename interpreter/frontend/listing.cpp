// The code listing of -W D.
#include "frontend/listing.h"

#include "builtins/builtins.h"
#include "builtins/field.h"
#include "builtins/print.h"
#include "frontend/code.h"
#include "frontend/functions.h"
#include "frontend/symbols.h"
#include "regex/re_cache.h"
#include "startup/cell.h"

namespace {

// Prints compiled code as text, one line for each instruction, with its word offset from the start
// of the block in front. list_code walks the words up to op_code_end, using the operand counts in
// opcode_info to find the next opcode, and turns operands back into names through the symbol table
// and the regex and built-in lookups. Jump operands are shown as offsets in the same numbering as
// the left column, so a target can be found by eye.
bool is_named_record_variable(const Cell* c) {
    return c == rs_cell || c == fs_cell || c == convfmt_cell || c == ofmt_cell;
}

// The type of the constant cell decides what its ref means, so the type must be tested before the
// cast to RegexMachine.
void list_pushc(const Cell* c, FILE* out) {
    switch (c->type) {
    case CELL_REGEX: {
        auto* m = static_cast<RegexMachine*>(c->ref);
        std::fprintf(out, "pushc\t0x%lx\t/%s/\n", reinterpret_cast<unsigned long>(m), regex_text_of(m));
        break;
    }
    case CELL_SPLIT_SPACE: std::fputs("pushc\tspace split\n", out); break;
    case CELL_SPLIT_NULL: std::fputs("pushc\tnull split\n", out); break;
    case CELL_REPLACEMENT: std::fprintf(out, "pushc\trepl\t%s\n", replacement_text_of(c)); break;
    case CELL_REPLACEMENT_VECTOR: std::fprintf(out, "pushc\treplv\t%s\n", replacement_text_of(c)); break;
    default: std::fputs("pushc\tWEIRD\n", out); break;
    }
}

// $0 and fs_shadow are recognised by address before the symbol lookup. The rest are looked up
// under the kind they are entered with, which for the four record variables is kind_field.
const char* pushi_name(const Cell* c) {
    if (c == field0_cell) return "$0";
    if (c == &fs_shadow) return "@fs_shadow";
    return reverse_lookup(is_named_record_variable(c) ? kind_field : kind_variable, c);
}

}  // namespace

void list_code(const Instruction* start, FILE* out) {
    const Instruction* p = start;
    // There is no length to check against: the block must already end with op_code_end, which is
    // not listed itself.
    while (p->op != op_code_end) {
        int op = p->op;
        std::fprintf(out, "%03d ", static_cast<int>(p - start));
        auto target = [&](const Instruction* offset_word) {
            // Offsets count from the operand word, not from the opcode: a jmp at word 10 has its
            // operand at word 11, and an operand of 5 prints as 016.
            return static_cast<int>(offset_word - start) + offset_word->ival;
        };
        switch (op) {
        case op_f_pusha: {
            const Cell* c = p[1].cell;
            // NF is tested separately because is_named_record_variable leaves it out; other cells
            // are shown by field number.
            if (c == nf_cell || is_named_record_variable(c))
                std::fprintf(out, "f_pusha\t%s\n", reverse_lookup(kind_field, c));
            else
                std::fprintf(out, "f_pusha\t$%d\n", field_index_of(c));
            break;
        }
        // The index is taken from the second operand word.
        case op_f_pushi: std::fprintf(out, "f_pushi\t$%d\n", p[2].ival); break;
        case op_pushc: list_pushc(p[1].cell, out); break;
        case op_pushd: std::fprintf(out, "pushd\t%.6g\n", *p[1].dbl); break;
        case op_pushs: std::fprintf(out, "pushs\t\"%s\"\n", p[1].str->text); break;
        case op_pushint: std::fprintf(out, "pushint\t%d\n", p[1].ival); break;
        case op_pusha: std::fprintf(out, "pusha\t%s\n", reverse_lookup(kind_variable, p[1].cell)); break;
        case op_pushi: std::fprintf(out, "pushi\t%s\n", pushi_name(p[1].cell)); break;
        case op_l_pusha:
        case op_l_pushi:
        case op_lae_pusha:
        case op_lae_pushi:
        case op_la_pusha: std::fprintf(out, "%s\t%d\n", opcode_info[op].name, p[1].ival); break;
        case op_ae_pusha:
        case op_ae_pushi:
        case op_a_pusha:
            std::fprintf(out, "%s\t%s\n", opcode_info[op].name, reverse_lookup(kind_array, p[1].array));
            break;
        case op_aloop:
        case op_s_aloop: std::fprintf(out, "%s\t%03d\n", opcode_info[op].name, target(p + 1)); break;
        case op_jmp:
        case op_jnz:
        case op_jz: std::fprintf(out, "%s\t\t%03d\n", opcode_info[op].name, target(p + 1)); break;
        case op_match0:
        case op_match1:
            std::fprintf(out, "match%d\t0x%lx\t/%s/\n", op == op_match1, reinterpret_cast<unsigned long>(p[1].re),
                         regex_text_of(p[1].re));
            break;
        case op_range: {
            // All three offsets count from the word after the opcode, not each from its own word
            // as in target: for a range at word 20 the base is 21, and an offset of 4 prints as
            // 025.
            int base = static_cast<int>(p + 1 - start);
            std::fprintf(out, "range\t%03d %03d %03d\n", base + p[2].ival, base + p[3].ival, base + p[4].ival);
            break;
        }
        case op_call: std::fprintf(out, "call\t%s\t%d\n", p[1].fn->name, p[2].ival); break;
        case op_call_builtin: std::fprintf(out, "%s\n", builtin_name_of(p[1].builtin)); break;
        case op_call_print: std::fprintf(out, "%s\n", p[1].builtin == bi_printf ? "printf" : "print"); break;
        default:
            if (valid_opcode(op)) std::fprintf(out, "%s\n", opcode_info[op].name);
            else std::fputs("bad instruction\n", out);
            break;
        }
        // The count must match the words emitted for the opcode, or an operand would be read as
        // the next opcode. A range takes five words, its opcode and four operands; an unknown
        // opcode is stepped over as a single word.
        p += 1 + (valid_opcode(op) ? opcode_info[op].operands : 0);
    }
}
