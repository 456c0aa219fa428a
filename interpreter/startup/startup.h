// The interpreter's entry: start-up, the command line, and the order of the phases.
#pragma once

struct Program;

// A standard stream closed by whoever started us would be taken by the first file the program
// opens, so that print or messages landed in it.  A placeholder holds its place instead, /dev/null
// opened the wrong way, so that using the stream fails as a closed one would.  First in start_up.
void hold_closed_standard_streams();
// Hands the error door the positions it shows.
void connect_error_door();
void start_up(int argc, char** argv);
// The profile of this run: ZELKMODE, the name zelk was started under, and --modern or -W modern
// anywhere among the options.  The profile changes how the rest is read, so it comes first.
enum class Profile : unsigned char;
Profile profile_of_command_line(int argc, char** argv);
void parse_command_line(int argc, char** argv);
[[noreturn]] void reject_option(const char* arg);
void build_argv(int argc, char** argv, int first_operand);
[[noreturn]] void show_version();
// The last steps of compilation; the Program is what runs.
Program prepare_execution();

// The whole interpreter: start-up, compilation, execution.  Returns only if execution returns.
int zelk_main(int argc, char** argv);
