// Commands through the command interpreter named by ZELKSHELL, and emulated pipes.
#pragma once

int run_shell_command(const char* command);
const char* temp_name(unsigned number);
void* open_command(const char* command, int kind, unsigned* number);
int close_to_command(const char* command, unsigned number);
// Drop the temporary file of a command that getline read from.
void remove_temp_file(unsigned number);
