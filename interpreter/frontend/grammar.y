%{
// Placeholder until the grammar lands.
int yylex() { return 0; }
void yyerror(const char*) {}
%}
%%
program: %empty ;
%%
