/* The grammar of the language.  Code is generated while rules are reduced (no syntax tree): each
   action is one call into codegen.cpp or functions.cpp.  Several empty marker rules and keyword
   rules are reduced by default, before the next token is read, so that their actions can steer the
   scanner (print_pending, getline_pending) or skip newlines. */

%code requires {
#include "compiler/codegen.h"
#include "compiler/functions.h"
#include "compiler/scanner.h"
}

%code {
#include "builtins/builtins.h"
#include "compiler/syntax_error.h"
#include "compiler/parse.h"
#include "values/diagnostics.h"
#include "values/pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

int yylex();
void yyerror(const char* message);

// The parser's stacks start as yyparse's own arrays of 200 entries and move to the heap as the
// program nests deeper, doubling each time, up to a depth no real program needs; beyond it the
// program is refused with a limit report, not a syntax error.
#define YYINITDEPTH 200
constexpr long max_nesting_depth = 10000;
#define yyoverflow(message, states, state_bytes, values, value_bytes, size) \
    grow_parser_stacks(states, state_bytes, values, value_bytes, size)
template <class State, class Value>
void grow_parser_stacks(State** states, long state_bytes, Value** values, long value_bytes, long* size);
// With yyoverflow the skeleton never reaches its label for a stack that cannot grow.
#pragma GCC diagnostic ignored "-Wunused-label"
}

%define api.token.prefix {TOK_}
%define parse.error simple

%union {
    TokenValue token;
    Instruction* code;
    int count;
    BuiltinFn routine;
    ParenList* list;
    ArgRecord* args;
    FunctionBlock* function;
}

/* Token numbers are the scanner's codes (checked against scanner.h at the end of this file). */
%token <token> tk_bad_char 257 tk_bad_number 258
%token <token> tk_newline 259 tk_semicolon 260 tk_open_brace 261 tk_close_brace 262
%token <token> tk_open_bracket 263 tk_close_bracket 264 tk_comma 265 tk_output_redirect 266
%token <token> tk_assign 267 tk_plus_assign 268 tk_minus_assign 269 tk_times_assign 270
%token <token> tk_divide_assign 271 tk_modulo_assign 272 tk_power_assign 273
%token <token> tk_question 274 tk_colon 275 tk_or 276 tk_and 277 tk_in 278 tk_match_op 279
%token <token> tk_equal 280 tk_not_equal 281 tk_less 282 tk_less_equal 283 tk_greater 284
%token <token> tk_greater_equal 285 tk_getline 287
%token <token> tk_plus 288 tk_minus 289 tk_times 290 tk_divide 291 tk_modulo 292 tk_not 293
%token <token> tk_input_redirect 295 tk_pipe 296 tk_power 297 tk_incdec 298 tk_dollar 299
%token <token> tk_field 300 tk_open_paren 301 tk_close_paren 302 tk_number 303 tk_string 304
%token <token> tk_regex 305 tk_name 306 tk_dollar_name 307 tk_function_name 308
%token <token> tk_builtin_name 309
%token <token> tk_print 310 tk_printf 311 tk_split 312 tk_match 313 tk_sub 314 tk_gsub 315
%token <token> tk_do 316 tk_while 317 tk_for 318 tk_break 319 tk_continue 320 tk_if 321
%token <token> tk_else 322 tk_delete 323 tk_begin 324 tk_end 325 tk_exit 326 tk_next 327
%token <token> tk_return 328 tk_function 329 tk_nextfile 330 tk_length 331 tk_dollar_field 332
%token <token> tk_dollar_paren 333 tk_at 334 tk_pipe_concat 335 tk_gensub 336 tk_match_groups 337
%token <token> tk_asort 338 tk_asorti 339 tk_beginfile 340 tk_endfile 341

/* Loosest first. */
%right tk_assign tk_plus_assign tk_minus_assign tk_times_assign tk_divide_assign tk_modulo_assign tk_power_assign
%right tk_question tk_colon
%left tk_or
%left tk_and
%left tk_in tk_match_op
%left tk_equal tk_not_equal tk_less tk_less_equal tk_greater tk_greater_equal
%left CONCATENATION
%left tk_plus tk_minus
%left tk_times tk_divide tk_modulo
%right tk_not UNARY
%left tk_pipe GETLINE_FILE
%right tk_power
%right tk_incdec tk_dollar tk_at
%nonassoc NO_ELSE
%nonassoc tk_else

%type <code> expr cat_expr term var_lvalue field_lvalue getline_target builtin_call regex_arg
%type <code> split_head sort_head sub_tail code_mark getline_file_head
%type <code> statement brace_block action if_head while_head for_init for_cond for_in_head
%type <code> return_statement statement_list plain_statement line_mark
%type <count> opt_expr_list expr_list print_args opt_params param_list
%type <list> paren_list
%type <routine> print_keyword sub_keyword
%type <args> call_args call_arg_prefix
%type <function> function_name function_head

/* Intended shift-over-reduce choices, all of them: "++" or "--" after a name, an element or a
   field is postfix; a lone name before "," or ")" in a call is a name argument; after getline a
   name, "$", "@", a field or "(" starts the target, and "<" after a target is the file; "for (k in A"
   is a for-in loop; "(" field ")" stays a field; "(" after length opens its arguments, and a lone
   name there before ")" may be an array (before "++" it is postfix, as above). */
%expect 28

%%

/* ---- program -------------------------------------------------------------------------------- */

program
    : program_item
    | program program_item
    ;

program_item
    : pattern_action
    | function_definition
    | error brace_block                                  { recover_top_level(); }
    ;

pattern_action
    : brace_block
    | tk_begin begin_mark brace_block                    { close_begin_section(); }
    | tk_end end_mark brace_block                        { close_end_section(); }
    | tk_beginfile beginfile_mark brace_block            { close_file_rule(); }
    | tk_endfile endfile_mark brace_block                { close_file_rule(); }
    | line_mark expr pattern_mark action                 { patch_pattern_jump(); }
    | line_mark expr tk_comma range_mark1 expr range_mark2 action
                                                         { finish_range($2, $7); }
    ;

begin_mark:   %empty                                     { open_begin_section(); } ;
end_mark:     %empty                                     { open_end_section(); } ;
beginfile_mark: %empty                                   { open_file_rule(false); } ;
endfile_mark: %empty                                     { open_file_rule(true); } ;
pattern_mark: %empty                                     { emit_pattern_jump(); } ;
range_mark1:  %empty                                     { range_setup($<code>-1); } ;
range_mark2:  %empty                                     { emit_op(op_stop); } ;

action
    : brace_block
    | separator                                          { $$ = emit_default_print(); }
    ;

brace_block
    : tk_open_brace statement_list tk_close_brace        { $$ = $2; }
    | tk_open_brace error tk_close_brace                 { $$ = recover_in_block(); yyerrok; }
    ;

separator: tk_newline | tk_semicolon ;

/* ---- functions ------------------------------------------------------------------------------ */

function_definition
    : function_head brace_block                          { end_function($1); }
    ;

function_head
    : function_name tk_open_paren opt_params tk_close_paren  { begin_function($1, $3); $$ = $1; }
    ;

function_name
    : tk_function tk_name                                { $$ = function_name_from_name(symbol_of($2)); }
    | tk_function tk_function_name                       { $$ = function_name_from_function(static_cast<FunctionBlock*>($2.pointer)); }
    ;

opt_params
    : %empty                                             { $$ = 0; }
    | param_list
    ;

param_list
    : tk_name                                            { $$ = first_parameter(symbol_of($1)); }
    | param_list tk_comma tk_name                        { $$ = next_parameter($1, symbol_of($3)); }
    ;

/* ---- statements ----------------------------------------------------------------------------- */

statement_list
    : statement
    | statement_list statement
    ;

statement
    : separator                                          { $$ = code_mark(); }
    | error separator                                    { $$ = recover_in_block(); yyerrok; }
    | line_mark plain_statement                          { $$ = $1; }
    ;

line_mark: %empty                                        { $$ = emit_line_mark(); } ;

plain_statement
    : brace_block
    | expr separator                                     { $$ = emit_statement_end($1); }
    | tk_break separator                                 { $$ = emit_loop_exit(LoopExit::break_jump); }
    | tk_continue separator                              { $$ = emit_loop_exit(LoopExit::continue_jump); }
    | return_statement                                   { $$ = check_return($1); }
    | tk_next separator                                  { $$ = emit_next(); }
    | tk_nextfile separator                              { $$ = emit_nextfile(); }
    | tk_exit separator                                  { $$ = emit_exit(nullptr, false); }
    | tk_exit expr separator                             { $$ = emit_exit($2, true); }
    | tk_delete tk_name code_mark tk_open_bracket expr_list tk_close_bracket separator
                                                         { $$ = emit_delete(symbol_of($2), $5, $3); }
    | tk_delete tk_name separator                        { $$ = emit_delete_array(symbol_of($2)); }
    | print_keyword code_mark print_args opt_redirect separator
                                                         { $$ = finish_print($1, $2, $3); }
    | if_head statement %prec NO_ELSE                    { finish_if(); }
    | if_head statement else_mark statement              { finish_if_else($4); }
    | do_mark statement tk_while tk_open_paren expr tk_close_paren separator
                                                         { $$ = finish_do($2, $5); }
    | while_head statement                               { finish_while($1, $2); }
    | for_init for_cond for_incr statement               { finish_for($2, $4); $$ = $1; }
    | for_in_head statement                              { finish_for_in($2); }
    ;

return_statement
    : tk_return separator                                { $$ = emit_return(nullptr, false); }
    | tk_return expr separator                           { $$ = emit_return($2, true); }
    ;

print_keyword
    : tk_print                                           { $$ = print_keyword(false); }
    | tk_printf                                          { $$ = print_keyword(true); }
    ;

print_args
    : opt_expr_list                                      { $$ = emit_print_count($1); }
    | tk_open_paren paren_list tk_close_paren            { $$ = emit_print_paren_list($2); }
    | tk_open_paren tk_close_paren                       { $$ = emit_print_count(0); }
    ;

opt_redirect
    : %empty
    | tk_output_redirect expr                            { emit_redirect($1.integer); }
    ;

if_head:  tk_if tk_open_paren expr tk_close_paren        { $$ = if_head($3); } ;
else_mark: tk_else                                       { else_mark(); } ;
do_mark:  tk_do                                          { do_mark(); } ;
while_head: tk_while tk_open_paren expr tk_close_paren   { $$ = while_head($3); } ;

for_init
    : tk_for tk_open_paren tk_semicolon                  { $$ = for_init_empty(); }
    | tk_for tk_open_paren expr tk_semicolon             { $$ = emit_statement_end($3); }
    ;

for_cond
    : tk_semicolon                                       { $$ = for_init_empty(); }
    | expr tk_semicolon                                  { $$ = for_cond($1); }
    ;

for_incr
    : tk_close_paren                                     { for_incr(nullptr); }
    | expr tk_close_paren                                { for_incr($1); }
    ;

for_in_head
    : tk_for tk_open_paren tk_name tk_in tk_name tk_close_paren
                                                         { $$ = for_in_head(symbol_of($3), symbol_of($5)); }
    ;

/* ---- expressions ---------------------------------------------------------------------------- */

expr
    : cat_expr %prec CONCATENATION
    | var_lvalue tk_assign expr                      { $$ = emit_assignment(op_assign, $1, $3); }
    | var_lvalue tk_plus_assign expr                 { $$ = emit_assignment(op_add_asg, $1, $3); }
    | var_lvalue tk_minus_assign expr                { $$ = emit_assignment(op_sub_asg, $1, $3); }
    | var_lvalue tk_times_assign expr                { $$ = emit_assignment(op_mul_asg, $1, $3); }
    | var_lvalue tk_divide_assign expr               { $$ = emit_assignment(op_div_asg, $1, $3); }
    | var_lvalue tk_modulo_assign expr               { $$ = emit_assignment(op_mod_asg, $1, $3); }
    | var_lvalue tk_power_assign expr                { $$ = emit_assignment(op_pow_asg, $1, $3); }
    | field_lvalue tk_assign expr              { $$ = emit_field_assignment(op_f_assign, $1, $3); }
    | field_lvalue tk_plus_assign expr         { $$ = emit_field_assignment(op_f_add_asg, $1, $3); }
    | field_lvalue tk_minus_assign expr        { $$ = emit_field_assignment(op_f_sub_asg, $1, $3); }
    | field_lvalue tk_times_assign expr        { $$ = emit_field_assignment(op_f_mul_asg, $1, $3); }
    | field_lvalue tk_divide_assign expr       { $$ = emit_field_assignment(op_f_div_asg, $1, $3); }
    | field_lvalue tk_modulo_assign expr       { $$ = emit_field_assignment(op_f_mod_asg, $1, $3); }
    | field_lvalue tk_power_assign expr        { $$ = emit_field_assignment(op_f_pow_asg, $1, $3); }
    | expr tk_equal expr                                 { $$ = emit_op_at(op_eq, $1); }
    | expr tk_not_equal expr                             { $$ = emit_op_at(op_neq, $1); }
    | expr tk_less expr                                  { $$ = emit_op_at(op_lt, $1); }
    | expr tk_less_equal expr                            { $$ = emit_op_at(op_lte, $1); }
    | expr tk_greater expr                               { $$ = emit_op_at(op_gt, $1); }
    | expr tk_greater_equal expr                         { $$ = emit_op_at(op_gte, $1); }
    | expr tk_match_op expr                              { $$ = match_fold($1, $3, $2.integer); }
    | expr tk_or or_mark expr                            { $$ = finish_logical($1); }
    | expr tk_and and_mark expr                          { $$ = finish_logical($1); }
    | expr tk_question question_mark expr tk_colon colon_mark expr
                                                         { $$ = finish_conditional($1, $7); }
    | expr tk_in tk_name                                 { $$ = emit_in_test($1, symbol_of($3)); }
    | cat_expr tk_pipe_concat tk_getline                 { $$ = emit_command_getline($1, nullptr); }
    | cat_expr tk_pipe_concat tk_getline getline_target  { $$ = emit_command_getline($1, $4); }
    | tk_open_paren paren_list tk_close_paren tk_in tk_name
                                                         { $$ = emit_paren_in_test($2, symbol_of($5)); }
    ;

or_mark:       %empty                                    { emit_logical_mark(op_jnz); } ;
and_mark:      %empty                                    { emit_logical_mark(op_jz); } ;
question_mark: %empty                                    { emit_forward_jump(op_jz); } ;
colon_mark:    %empty                                    { emit_forward_jump(op_jmp); } ;

cat_expr
    : term %prec CONCATENATION
    | cat_expr term %prec CONCATENATION                  { $$ = emit_op_at(op_cat, $1); }
    ;

term
    : tk_number                                          { $$ = emit_constant_number($1.number); }
    | tk_string                                          { $$ = emit_constant_string($1.string); }
    | tk_regex                                           { $$ = emit_regex_match(static_cast<RegexMachine*>($1.pointer)); }
    | tk_name                                            { $$ = emit_name_value(symbol_of($1)); }
    | tk_open_paren expr tk_close_paren                  { $$ = $2; }
    | term tk_plus term                                  { $$ = emit_op_at(op_add, $1); }
    | term tk_minus term                                 { $$ = emit_op_at(op_sub, $1); }
    | term tk_times term                                 { $$ = emit_op_at(op_mul, $1); }
    | term tk_divide term                                { $$ = emit_op_at(op_div, $1); }
    | term tk_modulo term                                { $$ = emit_op_at(op_mod, $1); }
    | term tk_power term                                 { $$ = emit_op_at(op_pow, $1); }
    | tk_not term %prec UNARY                            { $$ = emit_op_at(op_not, $2); }
    | tk_plus term %prec UNARY                           { $$ = emit_op_at(op_uplus, $2); }
    | tk_minus term %prec UNARY                          { $$ = emit_op_at(op_uminus, $2); }
    | builtin_call
    | tk_name tk_incdec                                  { $$ = emit_name_post_incdec(symbol_of($1), $2.integer); }
    | tk_incdec var_lvalue                               { $$ = emit_incdec($2, $1.integer, false, false); }
    | field_lvalue tk_incdec                             { $$ = emit_incdec($1, $2.integer, true, true); }
    | tk_incdec field_lvalue                             { $$ = emit_incdec($2, $1.integer, true, false); }
    | tk_name code_mark tk_open_bracket expr_list tk_close_bracket
                                                         { $$ = emit_element(symbol_of($1), $4, $2, false); }
    | tk_name code_mark tk_open_bracket expr_list tk_close_bracket tk_incdec
                                                         { $$ = emit_element_post_incdec(symbol_of($1), $4, $2, $6.integer); }
    | field_lvalue                                       { $$ = emit_field_value($1); }
    | split_head split_tail                              { $$ = emit_call_builtin(bi_split, $1); }
    | tk_match tk_open_paren expr tk_comma regex_arg tk_close_paren
                                                         { $$ = emit_call_builtin(bi_match, $3); }
    | tk_match_groups tk_open_paren expr tk_comma regex_arg tk_close_paren
                                                         { $$ = emit_call_builtin(bi_match, $3); }
    | tk_match_groups tk_open_paren expr tk_comma regex_arg tk_comma tk_name tk_close_paren
                                                         { $$ = emit_match_groups($3, symbol_of($7)); }
    | tk_gensub tk_open_paren regex_arg tk_comma expr tk_comma expr gensub_tail
                                                         { $$ = emit_call_builtin(bi_gensub, $3); }
    | sort_head tk_close_paren                           { $$ = finish_sort($1, 1); }
    | sort_head tk_comma sort_dest tk_close_paren        { $$ = finish_sort($1, 2); }
    | sort_head tk_comma sort_dest tk_comma expr tk_close_paren
                                                         { $$ = finish_sort($1, 3); }
    | sub_keyword tk_open_paren regex_arg tk_comma expr sub_tail
                                                         { $$ = finish_sub($1, $3, $5, $6); }
    | getline_keyword                                    { $$ = emit_plain_getline(nullptr); }
    | getline_keyword getline_target                     { $$ = emit_plain_getline($2); }
    | getline_file_head term %prec GETLINE_FILE          { $$ = emit_file_getline($1); }
    | term tk_pipe tk_getline                            { $$ = emit_command_getline($1, nullptr); }
    | term tk_pipe tk_getline getline_target             { $$ = emit_command_getline($1, $4); }
    | tk_function_name code_mark call_args               { $$ = emit_user_call(static_cast<FunctionBlock*>($1.pointer), $2, $3); }
    ;

var_lvalue
    : tk_name                                            { $$ = emit_name_address(symbol_of($1)); }
    | tk_name code_mark tk_open_bracket expr_list tk_close_bracket
                                                         { $$ = emit_element_target(symbol_of($1), $4, $2); }
    ;

field_lvalue
    : tk_field                                           { $$ = emit_field_address(static_cast<Cell*>($1.pointer)); }
    | tk_dollar tk_dollar_name                           { $$ = emit_dollar_name(symbol_of($2)); }
    | tk_dollar tk_dollar_name code_mark tk_open_bracket expr_list tk_close_bracket
                                                         { $$ = emit_dollar_element(symbol_of($2), $5, $3); }
    | tk_dollar term                                     { $$ = emit_dollar_term($2); }
    | tk_dollar tk_dollar_field                          { $$ = emit_dollar_field(static_cast<Cell*>($2.pointer)); }
    | tk_dollar tk_dollar_paren expr tk_close_paren      { $$ = emit_dollar_term($3); }
    | tk_open_paren field_lvalue tk_close_paren          { $$ = $2; }
    | tk_at tk_string                                    { $$ = emit_header_field(emit_constant_string($2.string)); }
    | tk_at tk_name                                      { $$ = emit_header_field(emit_name_value(symbol_of($2))); }
    | tk_at tk_name code_mark tk_open_bracket expr_list tk_close_bracket
                                                         { $$ = emit_header_field(emit_element(symbol_of($2), $5, $3, false)); }
    | tk_at tk_open_paren expr tk_close_paren            { $$ = emit_header_field($3); }
    ;

getline_target: var_lvalue | field_lvalue ;

getline_keyword: tk_getline                              { set_getline_pending(); } ;

getline_file_head
    : getline_keyword tk_input_redirect                  { $$ = emit_record_target(); }
    | getline_keyword getline_target tk_input_redirect   { $$ = $2; }
    ;

code_mark: %empty                                        { $$ = code_mark(); } ;

opt_expr_list
    : %empty                                             { $$ = 0; }
    | expr_list
    ;

expr_list
    : expr                                               { $$ = 1; }
    | expr_list tk_comma expr                            { $$ = $1 + 1; }
    ;

paren_list
    : expr tk_comma expr                                 { $$ = new_paren_list($1); }
    | paren_list tk_comma expr                           { $$ = extend_paren_list($1); }
    ;

builtin_call
    : tk_builtin_name code_mark tk_open_paren opt_expr_list tk_close_paren
                                                         { $$ = emit_builtin_call(row_of($1), $4, $2); }
    | tk_length tk_open_paren code_mark opt_expr_list tk_close_paren
                                                         { $$ = emit_builtin_call(row_of($1), $4, $3); }
    | tk_length tk_open_paren code_mark tk_name tk_close_paren
                                                         { $$ = emit_length_of_name(row_of($1), symbol_of($4), $3); }
    | tk_length                                          { $$ = emit_builtin_call(row_of($1), 0, code_mark()); }
    ;

split_head
    : tk_split tk_open_paren expr tk_comma tk_name       { $$ = emit_split_array($3, symbol_of($5)); }
    ;

split_tail
    : tk_close_paren                                     { emit_default_split_separator(); }
    | tk_comma expr tk_close_paren                       { separator_fold($2); }
    ;

regex_arg: expr                                          { regex_fold($1); $$ = $1; } ;

sort_head
    : tk_asort tk_open_paren tk_name                     { $$ = emit_sort_source(bi_asort, symbol_of($3)); }
    | tk_asorti tk_open_paren tk_name                    { $$ = emit_sort_source(bi_asorti, symbol_of($3)); }
    ;

sort_dest: tk_name                                       { emit_array_ref(symbol_of($1)); } ;

gensub_tail
    : tk_close_paren                                     { emit_record_value(); }
    | tk_comma expr tk_close_paren
    ;

sub_keyword
    : tk_sub                                             { $$ = bi_sub; }
    | tk_gsub                                            { $$ = bi_gsub; }
    ;

sub_tail
    : tk_close_paren                                     { $$ = emit_record_target(); }
    | tk_comma getline_target tk_close_paren             { $$ = settle_target($2); }
    ;

call_args
    : tk_open_paren tk_close_paren                       { $$ = nullptr; }
    | call_arg_prefix expr tk_close_paren                { $$ = add_expr_argument($1); }
    | call_arg_prefix tk_name tk_close_paren             { $$ = add_name_argument($1, symbol_of($2)); }
    ;

call_arg_prefix
    : tk_open_paren                                      { $$ = nullptr; }
    | call_arg_prefix expr tk_comma                      { $$ = add_expr_argument($1); }
    | call_arg_prefix tk_name tk_comma                   { $$ = add_name_argument($1, symbol_of($2)); }
    ;

%%

#define CHECK_TOKEN(name) static_assert(static_cast<int>(TOK_##name) == static_cast<int>(name), #name)
CHECK_TOKEN(tk_bad_char); CHECK_TOKEN(tk_bad_number); CHECK_TOKEN(tk_newline); CHECK_TOKEN(tk_semicolon);
CHECK_TOKEN(tk_open_brace); CHECK_TOKEN(tk_close_brace); CHECK_TOKEN(tk_open_bracket);
CHECK_TOKEN(tk_close_bracket); CHECK_TOKEN(tk_comma); CHECK_TOKEN(tk_output_redirect);
CHECK_TOKEN(tk_assign); CHECK_TOKEN(tk_plus_assign); CHECK_TOKEN(tk_minus_assign);
CHECK_TOKEN(tk_times_assign); CHECK_TOKEN(tk_divide_assign); CHECK_TOKEN(tk_modulo_assign);
CHECK_TOKEN(tk_power_assign); CHECK_TOKEN(tk_question); CHECK_TOKEN(tk_colon); CHECK_TOKEN(tk_or);
CHECK_TOKEN(tk_and); CHECK_TOKEN(tk_in); CHECK_TOKEN(tk_match_op); CHECK_TOKEN(tk_equal);
CHECK_TOKEN(tk_not_equal); CHECK_TOKEN(tk_less); CHECK_TOKEN(tk_less_equal); CHECK_TOKEN(tk_greater);
CHECK_TOKEN(tk_greater_equal); CHECK_TOKEN(tk_getline); CHECK_TOKEN(tk_plus); CHECK_TOKEN(tk_minus);
CHECK_TOKEN(tk_times); CHECK_TOKEN(tk_divide); CHECK_TOKEN(tk_modulo); CHECK_TOKEN(tk_not);
CHECK_TOKEN(tk_input_redirect); CHECK_TOKEN(tk_pipe); CHECK_TOKEN(tk_pipe_concat); CHECK_TOKEN(tk_power); CHECK_TOKEN(tk_incdec);
CHECK_TOKEN(tk_dollar); CHECK_TOKEN(tk_field); CHECK_TOKEN(tk_open_paren); CHECK_TOKEN(tk_close_paren);
CHECK_TOKEN(tk_number); CHECK_TOKEN(tk_string); CHECK_TOKEN(tk_regex); CHECK_TOKEN(tk_name);
CHECK_TOKEN(tk_dollar_name); CHECK_TOKEN(tk_function_name); CHECK_TOKEN(tk_builtin_name);
CHECK_TOKEN(tk_print); CHECK_TOKEN(tk_printf); CHECK_TOKEN(tk_split); CHECK_TOKEN(tk_match);
CHECK_TOKEN(tk_sub); CHECK_TOKEN(tk_gsub); CHECK_TOKEN(tk_do); CHECK_TOKEN(tk_while); CHECK_TOKEN(tk_for);
CHECK_TOKEN(tk_break); CHECK_TOKEN(tk_continue); CHECK_TOKEN(tk_if); CHECK_TOKEN(tk_else);
CHECK_TOKEN(tk_delete); CHECK_TOKEN(tk_begin); CHECK_TOKEN(tk_end); CHECK_TOKEN(tk_exit);
CHECK_TOKEN(tk_next); CHECK_TOKEN(tk_return); CHECK_TOKEN(tk_function);
CHECK_TOKEN(tk_nextfile); CHECK_TOKEN(tk_length); CHECK_TOKEN(tk_dollar_field); CHECK_TOKEN(tk_dollar_paren); CHECK_TOKEN(tk_at);
CHECK_TOKEN(tk_gensub); CHECK_TOKEN(tk_match_groups); CHECK_TOKEN(tk_asort); CHECK_TOKEN(tk_asorti); CHECK_TOKEN(tk_beginfile); CHECK_TOKEN(tk_endfile);
static_assert(static_cast<int>(TOK_YYerror) == static_cast<int>(tk_error), "error token");

namespace {
// The stacks yyparse works in once it has left its own arrays; freed when the parse is over.
void* grown_states;
void* grown_values;
}  // namespace

template <class State, class Value>
void grow_parser_stacks(State** states, long state_bytes, Value** values, long value_bytes, long* size) {
    if (*size >= max_nesting_depth) report_limit_exceeded("nesting depth", max_nesting_depth);
    long n = std::min(*size * 2, max_nesting_depth);
    void* s = heap_alloc(static_cast<size_t>(n) * sizeof(State));
    void* v = heap_alloc(static_cast<size_t>(n) * sizeof(Value));
    std::memcpy(s, *states, static_cast<size_t>(state_bytes));
    std::memcpy(v, *values, static_cast<size_t>(value_bytes));
    std::free(grown_states);
    std::free(grown_values);
    grown_states = s;
    grown_values = v;
    *states = static_cast<State*>(s);
    *values = static_cast<Value*>(v);
    *size = n;
}

int yylex() {
    int token = next_token();
    yylval.token = token_value;
    return token == tk_end_of_input ? 0 : token;
}

void yyerror(const char*) {
    if (char missing = report_syntax_error(scan_position())) forget_open_delimiter(missing);
}

int parse_program() {
    int result = yyparse() == 0 ? 0 : 1;
    std::free(grown_states);
    std::free(grown_values);
    grown_states = grown_values = nullptr;
    pool_accept_donations();
    if (pending_calls) resolve_pending_calls();
    settle_length_sites();
    return result;
}
