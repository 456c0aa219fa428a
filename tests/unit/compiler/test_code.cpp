/*
 * Checks how code is emitted into the main block and the special blocks, and how the listing
 * prints it. Most tests call init_code, emit a few words through the shared emit_ptr, then read
 * the words back by index, so the expected numbers depend on the exact count of words emitted
 * before. Jumps are emitted first and get their offsets later, through patch_jump or close_loop,
 * while pieces of code are set aside with save_code and put back elsewhere with restore_code. The
 * listing tests build their instructions by hand and compare the whole text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtins/print.h"
#include "exit_capture.h"
#include "compiler/code.h"
#include "values/diagnostics.h"
#include "compiler/listing.h"
#include "data/re_cache.h"
#include "values/pool.h"
#include "values/cell.h"

namespace {

// Index of a word in the main block.
int at(const Instruction* p) { return static_cast<int>(p - main_block); }

// The target a jump's offset word leads to, as a main-block index.
int target_of(const Instruction* offset_word) { return at(offset_word) + offset_word->ival; }

// The stream must be closed before buf and size are read, since fclose is what brings them up to
// date. The code has to finish with op_code_end, where the listing stops.
std::string listing_of(const Instruction* start) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    list_code(start, out);
    std::fclose(out);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

TEST(Code, MainBlockStartsWithOmain) {
    // Word 0 is taken by omain, so the first word a test emits is word 1; the indexes in the tests
    // below count from there.
    init_code();
    EXPECT_EQ(main_block[0].op, op_omain);
    EXPECT_EQ(emit_ptr, main_block + 1);
    EXPECT_EQ(code_offset(), 1);
}

TEST(Code, ForwardJumpsArePatchedNewestFirst) {
    // An earlier compile error would keep jumps from being emitted at all, and every index below
    // would be off.
    ASSERT_EQ(compile_errors, 0);
    init_code();
    // A null target leaves the jump pending: the opcode and an offset word are emitted, and a
    // later patch_jump fills in the offset of the newest jump still pending.
    emit_jump(op_jz, nullptr);          // words 1, 2
    Instruction* outer = emit_ptr - 1;
    emit_jump(op_jmp, nullptr);         // words 3, 4
    Instruction* inner = emit_ptr - 1;
    emit_op(op_pop);                    // word 5
    patch_jump(emit_ptr);               // the jmp: to word 6
    emit_op(op_pop);
    patch_jump(main_block + 3);         // the jz: back onto the jmp
    EXPECT_EQ(main_block[1].op, op_jz);
    EXPECT_EQ(target_of(inner), 6);
    // The offset word is word 4 and the target word 6, so the offset is 2. For the outer jump it
    // is 3 - 2 = 1.
    EXPECT_EQ(inner->ival, 2);
    EXPECT_EQ(target_of(outer), 3);
    EXPECT_EQ(outer->ival, 1);
}

TEST(Code, BackwardJumpOffsetIsFromTheOffsetWord) {
    init_code();
    emit_op(op_pop);
    emit_op(op_pop);
    emit_jump(op_jnz, main_block + 1);
    EXPECT_EQ(main_block[3].op, op_jnz);
    // The offset word is word 4 and the target word 1: 1 - 4 = -3.
    EXPECT_EQ(main_block[4].ival, -3);
}

TEST(Code, LoopExitsGoToTheirTargetsAndStopAtTheLoopMarker) {
    init_code();
    open_loop();                               // outer loop
    // The exit is recorded before its jump is emitted, so the address given is emit_ptr + 1, where
    // the offset word is about to land.
    add_loop_exit(LoopExit::break_jump, emit_ptr + 1);
    emit_op_branch(op_jmp);                    // words 1, 2: outer break
    Instruction* outer_break = main_block + 2;
    open_loop();                               // inner loop
    add_loop_exit(LoopExit::continue_jump, emit_ptr + 1);
    emit_op_branch(op_jmp);                    // words 3, 4: inner continue
    add_loop_exit(LoopExit::break_jump, emit_ptr + 1);
    emit_op_branch(op_jmp);                    // words 5, 6: inner break
    // The first argument is where breaks go, the second where continues go. The targets only have
    // to be addresses in the block; nothing has been emitted at words 10 or 20.
    close_loop(main_block + 20, main_block + 10);
    EXPECT_EQ(target_of(main_block + 4), 10);
    EXPECT_EQ(target_of(main_block + 6), 20);
    EXPECT_EQ(outer_break->ival, 0);           // untouched by the inner close
    close_loop(main_block + 30, main_block + 25);
    EXPECT_EQ(target_of(outer_break), 30);
}

TEST(Code, SavedCodeIsRestoredElsewhereAndEmptyPiecesToo) {
    init_code();
    Instruction* start = emit_ptr;
    emit_op_int(op_pushint, 7);
    emit_op(op_pop);
    save_code(start, 3);
    // Saving does not rewind the output. The caller moves emit_ptr back, so that the next code
    // overwrites the piece that was set aside.
    emit_ptr = start;
    // An empty piece is stacked like any other and needs its own restore; without it the next
    // restore_code would return the wrong piece.
    save_code(emit_ptr, 0);
    emit_op(op_dup);
    EXPECT_EQ(restore_code(emit_ptr), 0u);     // the empty piece, newest first
    // The words are copied to emit_ptr, which itself stays put: the checks below read the piece
    // from emit_ptr[0] on.
    size_t n = restore_code(emit_ptr);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(emit_ptr[0].op, op_pushint);
    EXPECT_EQ(emit_ptr[1].ival, 7);
    EXPECT_EQ(emit_ptr[2].op, op_pop);
    EXPECT_EQ(start[0].op, op_dup);
}

TEST(Code, PatchSitesMoveWithTheirCode) {
    init_code();
    emit_op(op_pop);
    PatchSite before{}, inside{}, dropped{}, never_added{};
    add_patch_site(&before);   // at 2, ahead of the piece: stays
    emit_op(op_dup);
    Instruction* start = emit_ptr;
    emit_op(op_pop);
    add_patch_site(&inside);   // the second word of the piece
    add_patch_site(&dropped);
    drop_patch_site(&dropped);
    drop_patch_site(&never_added);   // nothing to do
    emit_op_int(op_pushint, 7);
    save_code(start, 3);
    emit_ptr = start;
    // While its piece is set aside, the site holds the number of that piece and an offset from the
    // piece's start: word 4 in a piece that begins at word 3 gives 1.
    EXPECT_EQ(inside.moved_piece, 1);
    EXPECT_EQ(inside.offset, 1);
    emit_op(op_dup);
    emit_op(op_dup);
    Instruction* destination = emit_ptr;
    ASSERT_EQ(restore_code(destination), 3u);
    EXPECT_EQ(inside.moved_piece, 0);
    // Back in the main block, the offset counts from the block's start again: the piece now begins
    // at word 5, so the site is at word 6.
    EXPECT_EQ(main_block + inside.offset, destination + 1);
    EXPECT_EQ(main_block[inside.offset].op, op_pushint);
    EXPECT_EQ(before.offset, 2);
    EXPECT_EQ(dropped.offset, at(start) + 1);   // no longer moved with the code
    // The sites are local variables that the emitter updates by address, so they must be dropped
    // before the test returns.
    drop_patch_site(&inside);
    drop_patch_site(&before);
}

TEST(Code, BreakOutsideLoopIsAnError) {
    auto r = zelk_test::capture_exit([] {
        init_code();
        add_loop_exit(LoopExit::break_jump, emit_ptr + 1);
        add_loop_exit(LoopExit::continue_jump, emit_ptr + 1);
    });
    EXPECT_EQ(r.err, "zelk: line 1: break statement outside of loop\n");   // the second is skipped: an error was counted
}

TEST(Code, JumpsAndMovesStopAfterACompileError) {
    auto r = zelk_test::capture_exit([] {
        init_code();
        report_compile_error("x");
        emit_jump(op_jz, nullptr);
        save_code(main_block, 1);
        std::printf("%d %zu", code_offset(), restore_code(emit_ptr));
    });
    // The offset is still 1, so the jump emitted no words, and restore_code returns 0 because
    // save_code kept nothing.
    EXPECT_EQ(r.out, "1 0");
}

TEST(Code, BlocksGrowWithoutMovingAndJumpsSpanThem) {
    init_code();
    Instruction* start = main_block;
    Instruction* back = emit_ptr;
    emit_jump(op_jz, nullptr);   // forward, over everything below
    for (int i = 0; i < 100000; ++i) emit_op(op_pop);
    patch_jump(emit_ptr);
    emit_jump(op_jmp, back);
    // Tests and emitter hold plain pointers into the block, so growth must leave it at the same
    // address.
    EXPECT_EQ(main_block, start);
    // The offset word is word 2 and the target word 100003, behind the 100000 pops. The jump back
    // has its offset word at 100004 and goes to word 1, hence -100003. Neither fits in 16 bits.
    EXPECT_EQ(back[1].ival, 100001);
    EXPECT_EQ(emit_ptr[-1].ival, -100003);
    // A BEGIN block grows too, and keeps its sections when reopened.
    open_special_block(&begin_block);
    for (int i = 0; i < 50000; ++i) emit_op(op_dup);
    close_special_block(&begin_block);
    open_special_block(&begin_block);
    emit_op(op_pop);
    close_special_block(&begin_block);
    EXPECT_EQ(begin_block.end, 50001u);
    EXPECT_EQ(begin_block.base[49999].op, op_dup);
    EXPECT_EQ(begin_block.base[50000].op, op_pop);
}

TEST(Code, SpecialBlocksAppendSectionsAndKeepRoomForTheirTail) {
    init_code();
    open_special_block(&begin_block);
    emit_op(op_pop);
    close_special_block(&begin_block);
    // Closing a special block returns emit_ptr to where the main block had stopped.
    EXPECT_EQ(emit_ptr, main_block + 1);
    open_special_block(&begin_block);
    emit_op(op_dup);
    close_special_block(&begin_block);
    EXPECT_EQ(begin_block.end, 2u);
    // Two words are used and two more stay reserved behind them for the tail.
    EXPECT_EQ(begin_block.capacity, 4u);
    EXPECT_EQ(begin_block.base[0].op, op_pop);
    EXPECT_EQ(begin_block.base[1].op, op_dup);
    // pool_free needs the size the block was allocated with, which is its capacity rather than its
    // end. The base is then cleared so that nothing reaches the freed words.
    pool_free(begin_block.base, begin_block.capacity);
    begin_block.base = nullptr;
}

TEST(Code, EmittersCheckTheOperandKindsAgainstTheTable) {
    init_code();
    Cell c{};
    // In a debug build the statement dies in a child process, so the emit_ptr of this process does
    // not move.
    EXPECT_DEBUG_DEATH(emit_op(op_pushd, &c), "");                     // pushd takes a double
    EXPECT_DEBUG_DEATH(emit_op(op_a_pusha, &c), "");                   // a_pusha takes an array
    EXPECT_DEBUG_DEATH(emit_op_int(op_jmp, 0), "");                    // a jump's offset is a branch
    EXPECT_DEBUG_DEATH(emit_op(op_f_pushi, &c), "");                   // f_pushi also takes its index
    init_code();   // without the checks (a release build) the statements above did emit
    emit_op(op_f_pushi, &c, 3);
    // Opcode, cell and index take words 1 to 3, which leaves emit_ptr at word 4.
    EXPECT_EQ(emit_ptr - main_block, 4);
    EXPECT_EQ(main_block[3].ival, 3);
}

TEST(Listing, RegexOperandsShowAddressAndText) {
    String* text = make_string("a+b");
    RegexMachine* m = compile_regex_cached(text);
    release_string(text);
    Cell* c = new_cell();
    c->type = CELL_REGEX;
    // The constant's cell refers to the same machine as the two match instructions, so all three
    // lines of the listing must show one address.
    c->ref = m;
    Instruction code[8];
    code[0].op = op_match0;
    code[1].re = m;
    code[2].op = op_match1;
    code[3].re = m;
    code[4].op = op_pushc;
    code[5].cell = c;
    code[6].op = op_code_end;
    char expected[256];
    unsigned long a = reinterpret_cast<unsigned long>(m);
    std::snprintf(expected, sizeof expected, "000 match0\t0x%lx\t/a+b/\n002 match1\t0x%lx\t/a+b/\n004 pushc\t0x%lx\t/a+b/\n",
                  a, a, a);
    EXPECT_EQ(listing_of(code), expected);
}

TEST(Listing, JumpTargetsRangesAndUnknownOpcodes) {
    Instruction code[16];
    code[0].op = op_range;
    // The three range targets count from the first operand word, word 1, and not from their own
    // words: 1 + 6 = 7, 1 + 8 = 9 and 1 + 9 = 10. The jz below counts from its own offset word: 6
    // + 3 = 9.
    code[1].ival = 1;
    code[2].ival = 6;
    code[3].ival = 8;
    code[4].ival = 9;
    code[5].op = op_jz;
    code[6].ival = 3;
    code[7].op = op_call_print;
    code[8].builtin = bi_printf;
    code[9].op = static_cast<int16_t>(opcode_count);   // one past the last opcode
    // An unknown opcode is listed as a single word, and the listing goes on to the end mark behind
    // it.
    code[10].op = op_code_end;
    EXPECT_EQ(listing_of(code), "000 range\t007 009 010\n005 jz\t\t009\n007 printf\n009 bad instruction\n");
}

}  // namespace
