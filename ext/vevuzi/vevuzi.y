/* Grammar of the language as Vevuzi parses it: tokens, precedence and rules only.
 *
 * The tables of ext/vevuzi come from this file (bison, then tool/gen-vevuzi-tables); the
 * actions are the switch in parse.cpp, keyed by the rule numbers given here. Terminals are
 * declared in a fixed order (named tokens 258-352, the operator tokens 128-145, then the
 * character tokens by code): that order numbers the symbols, and expected-token lists of
 * syntax errors follow it. Keep LALR with default reductions and no LAC: the scanner sees the
 * lexer state that mid-rule actions set only because they reduce before the next token. */
%token END_OF_INPUT 0 "end-of-input"
%token keyword_class 258
%token keyword_module 259
%token keyword_def 260
%token keyword_undef 261
%token keyword_begin 262
%token keyword_rescue 263
%token keyword_ensure 264
%token keyword_end 265
%token keyword_if 266
%token keyword_unless 267
%token keyword_then 268
%token keyword_elsif 269
%token keyword_else 270
%token keyword_case 271
%token keyword_when 272
%token keyword_while 273
%token keyword_until 274
%token keyword_for 275
%token keyword_break 276
%token keyword_next 277
%token keyword_redo 278
%token keyword_retry 279
%token keyword_in 280
%token keyword_do 281
%token keyword_do_cond 282
%token keyword_do_block 283
%token keyword_do_LAMBDA 284
%token keyword_return 285
%token keyword_yield 286
%token keyword_super 287
%token keyword_self 288
%token keyword_nil 289
%token keyword_true 290
%token keyword_false 291
%token keyword_and 292
%token keyword_or 293
%token keyword_not 294
%token modifier_if 295
%token modifier_unless 296
%token modifier_while 297
%token modifier_until 298
%token modifier_rescue 299
%token keyword_alias 300
%token keyword_defined 301
%token keyword_BEGIN 302
%token keyword_END 303
%token keyword__LINE__ 304
%token keyword__FILE__ 305
%token keyword__ENCODING__ 306
%token tIDENTIFIER 307
%token tFID 308
%token tGVAR 309
%token tIVAR 310
%token tCONSTANT 311
%token tCVAR 312
%token tLABEL 313
%token tINTEGER 314
%token tFLOAT 315
%token tSTRING_CONTENT 316
%token tCHAR 317
%token tNTH_REF 318
%token tBACK_REF 319
%token tREGEXP_END 320
%token tQ1 321 "&&"
%token tQ2 322 "||"
%token tQ3 323 "::"
%token tQ4 324 ":: at EXPR_BEG"
%token tOP_ASGN 325
%token tQ5 326 "=>"
%token tQ6 327 "("
%token tQ7 328 "( arg"
%token tQ8 329 ")"
%token tQ9 330 "["
%token tQ10 331 "{"
%token tQ11 332 "{ arg"
%token tQ12 333 "*"
%token tQ13 334 "**arg"
%token tQ14 335 "&"
%token tQ15 336 "->"
%token tSYMBEG 337
%token tSTRING_BEG 338
%token tXSTRING_BEG 339
%token tREGEXP_BEG 340
%token tWORDS_BEG 341
%token tQWORDS_BEG 342
%token tSYMBOLS_BEG 343
%token tQSYMBOLS_BEG 344
%token tSTRING_DBEG 345
%token tSTRING_DEND 346
%token tSTRING_DVAR 347
%token tSTRING_END 348
%token tLAMBEG 349
%token tLOWEST 350
%token tUMINUS_NUM 351
%token tLAST_TOKEN 352
%token tQ16 128 ".."
%token tQ17 129 "..."
%token tQ18 130 "unary+"
%token tQ19 131 "unary-"
%token tQ20 132 "**"
%token tQ21 134 "<=>"
%token tQ22 135 "<<"
%token tQ23 136 ">>"
%token tQ24 137 "<="
%token tQ25 138 ">="
%token tQ26 139 "=="
%token tQ27 140 "==="
%token tQ28 141 "!="
%token tQ29 142 "=~"
%token tQ30 143 "!~"
%token tQ31 144 "[]"
%token tQ32 145 "[]="
%token '\n' ' ' '!' '%' '&' '(' ')' '*' '+' ',' '-' '.' '/' ':' ';' '<' '=' '>' '?' '[' ']' '^' '`' '{' '|' '}' '~'
%precedence modifier_if modifier_unless modifier_while modifier_until
%left keyword_or keyword_and
%precedence keyword_not
%precedence keyword_defined
%precedence '=' tOP_ASGN
%left modifier_rescue
%right '?' ':'
%nonassoc ".." "..."
%left "||"
%left "&&"
%nonassoc "<=>" "==" "===" "!=" "=~" "!~"
%left '>' ">=" '<' "<="
%left '|' '^'
%left '&'
%left "<<" ">>"
%left '+' '-'
%left '*' '/' '%'
%precedence "unary-"
%right "**"
%precedence '!' '~' "unary+"
%expect 5
%start program
%%
program:
    {} top_compstmt   /* rule 3 */
  ;
top_compstmt:
    top_stmts opt_terms   /* rule 4 */
  ;
top_stmts:
    none   /* rule 5 */
  | top_stmt   /* rule 6 */
  | top_stmts terms top_stmt   /* rule 7 */
  | error top_stmt   /* rule 8 */
  ;
top_stmt:
    stmt   /* rule 9 */
  | keyword_BEGIN {} '{' top_compstmt '}'   /* rule 11 */
  ;
bodystmt:
    compstmt opt_rescue opt_else opt_ensure   /* rule 12 */
  ;
compstmt:
    stmts opt_terms   /* rule 13 */
  ;
stmts:
    none   /* rule 14 */
  | stmt_or_begin   /* rule 15 */
  | stmts terms stmt_or_begin   /* rule 16 */
  | error stmt   /* rule 17 */
  ;
stmt_or_begin:
    stmt   /* rule 18 */
  | keyword_BEGIN {} '{' top_compstmt '}'   /* rule 20 */
  ;
stmt:
    keyword_alias fitem {} fitem   /* rule 22 */
  | keyword_alias tGVAR tGVAR   /* rule 23 */
  | keyword_alias tGVAR tBACK_REF   /* rule 24 */
  | keyword_alias tGVAR tNTH_REF   /* rule 25 */
  | keyword_undef undef_list   /* rule 26 */
  | stmt modifier_if expr_value   /* rule 27 */
  | stmt modifier_unless expr_value   /* rule 28 */
  | stmt modifier_while expr_value   /* rule 29 */
  | stmt modifier_until expr_value   /* rule 30 */
  | stmt modifier_rescue stmt   /* rule 31 */
  | keyword_END '{' compstmt '}'   /* rule 32 */
  | command_asgn   /* rule 33 */
  | mlhs '=' command_call   /* rule 34 */
  | var_lhs tOP_ASGN command_call   /* rule 35 */
  | primary_value '[' opt_call_args rbracket tOP_ASGN command_call   /* rule 36 */
  | primary_value '.' tIDENTIFIER tOP_ASGN command_call   /* rule 37 */
  | primary_value '.' tCONSTANT tOP_ASGN command_call   /* rule 38 */
  | primary_value "::" tCONSTANT tOP_ASGN command_call   /* rule 39 */
  | primary_value "::" tIDENTIFIER tOP_ASGN command_call   /* rule 40 */
  | backref tOP_ASGN command_call   /* rule 41 */
  | lhs '=' mrhs   /* rule 42 */
  | mlhs '=' arg_value   /* rule 43 */
  | mlhs '=' mrhs   /* rule 44 */
  | expr   /* rule 45 */
  ;
command_asgn:
    lhs '=' command_call   /* rule 46 */
  | lhs '=' command_asgn   /* rule 47 */
  ;
expr:
    command_call   /* rule 48 */
  | expr keyword_and expr   /* rule 49 */
  | expr keyword_or expr   /* rule 50 */
  | keyword_not opt_nl expr   /* rule 51 */
  | '!' command_call   /* rule 52 */
  | arg   /* rule 53 */
  ;
expr_value:
    expr   /* rule 54 */
  ;
command_call:
    command   /* rule 55 */
  | block_command   /* rule 56 */
  ;
block_command:
    block_call   /* rule 57 */
  | block_call dot_or_colon operation2 command_args   /* rule 58 */
  ;
cmd_brace_block:
    "{ arg" {} opt_block_param compstmt '}'   /* rule 60 */
  ;
fcall:
    operation   /* rule 61 */
  ;
command:
    fcall command_args   /* rule 62 */
  | fcall command_args cmd_brace_block   /* rule 63 */
  | primary_value '.' operation2 command_args   /* rule 64 */
  | primary_value '.' operation2 command_args cmd_brace_block   /* rule 65 */
  | primary_value "::" operation2 command_args   /* rule 66 */
  | primary_value "::" operation2 command_args cmd_brace_block   /* rule 67 */
  | keyword_super command_args   /* rule 68 */
  | keyword_yield command_args   /* rule 69 */
  | keyword_return call_args   /* rule 70 */
  | keyword_break call_args   /* rule 71 */
  | keyword_next call_args   /* rule 72 */
  ;
mlhs:
    mlhs_basic   /* rule 73 */
  | "(" mlhs_inner rparen   /* rule 74 */
  ;
mlhs_inner:
    mlhs_basic   /* rule 75 */
  | "(" mlhs_inner rparen   /* rule 76 */
  ;
mlhs_basic:
    mlhs_head   /* rule 77 */
  | mlhs_head mlhs_item   /* rule 78 */
  | mlhs_head "*" mlhs_node   /* rule 79 */
  | mlhs_head "*" mlhs_node ',' mlhs_post   /* rule 80 */
  | mlhs_head "*"   /* rule 81 */
  | mlhs_head "*" ',' mlhs_post   /* rule 82 */
  | "*" mlhs_node   /* rule 83 */
  | "*" mlhs_node ',' mlhs_post   /* rule 84 */
  | "*"   /* rule 85 */
  | "*" ',' mlhs_post   /* rule 86 */
  ;
mlhs_item:
    mlhs_node   /* rule 87 */
  | "(" mlhs_inner rparen   /* rule 88 */
  ;
mlhs_head:
    mlhs_item ','   /* rule 89 */
  | mlhs_head mlhs_item ','   /* rule 90 */
  ;
mlhs_post:
    mlhs_item   /* rule 91 */
  | mlhs_post ',' mlhs_item   /* rule 92 */
  ;
mlhs_node:
    user_variable   /* rule 93 */
  | keyword_variable   /* rule 94 */
  | primary_value '[' opt_call_args rbracket   /* rule 95 */
  | primary_value '.' tIDENTIFIER   /* rule 96 */
  | primary_value "::" tIDENTIFIER   /* rule 97 */
  | primary_value '.' tCONSTANT   /* rule 98 */
  | primary_value "::" tCONSTANT   /* rule 99 */
  | ":: at EXPR_BEG" tCONSTANT   /* rule 100 */
  | backref   /* rule 101 */
  ;
lhs:
    user_variable   /* rule 102 */
  | keyword_variable   /* rule 103 */
  | primary_value '[' opt_call_args rbracket   /* rule 104 */
  | primary_value '.' tIDENTIFIER   /* rule 105 */
  | primary_value "::" tIDENTIFIER   /* rule 106 */
  | primary_value '.' tCONSTANT   /* rule 107 */
  | primary_value "::" tCONSTANT   /* rule 108 */
  | ":: at EXPR_BEG" tCONSTANT   /* rule 109 */
  | backref   /* rule 110 */
  ;
cname:
    tIDENTIFIER   /* rule 111 */
  | tCONSTANT   /* rule 112 */
  ;
cpath:
    ":: at EXPR_BEG" cname   /* rule 113 */
  | cname   /* rule 114 */
  | primary_value "::" cname   /* rule 115 */
  ;
fname:
    tIDENTIFIER   /* rule 116 */
  | tCONSTANT   /* rule 117 */
  | tFID   /* rule 118 */
  | op   /* rule 119 */
  | reswords   /* rule 120 */
  ;
fsym:
    fname   /* rule 121 */
  | symbol   /* rule 122 */
  ;
fitem:
    fsym   /* rule 123 */
  | dsym   /* rule 124 */
  ;
undef_list:
    fitem   /* rule 125 */
  | undef_list ',' {} fitem   /* rule 127 */
  ;
op:
    '|'   /* rule 128 */
  | '^'   /* rule 129 */
  | '&'   /* rule 130 */
  | "<=>"   /* rule 131 */
  | "=="   /* rule 132 */
  | "==="   /* rule 133 */
  | "=~"   /* rule 134 */
  | "!~"   /* rule 135 */
  | '>'   /* rule 136 */
  | ">="   /* rule 137 */
  | '<'   /* rule 138 */
  | "<="   /* rule 139 */
  | "!="   /* rule 140 */
  | "<<"   /* rule 141 */
  | ">>"   /* rule 142 */
  | '+'   /* rule 143 */
  | '-'   /* rule 144 */
  | '*'   /* rule 145 */
  | "*"   /* rule 146 */
  | '/'   /* rule 147 */
  | '%'   /* rule 148 */
  | "**"   /* rule 149 */
  | "**arg"   /* rule 150 */
  | '!'   /* rule 151 */
  | '~'   /* rule 152 */
  | "unary+"   /* rule 153 */
  | "unary-"   /* rule 154 */
  | "[]"   /* rule 155 */
  | "[]="   /* rule 156 */
  | '`'   /* rule 157 */
  ;
reswords:
    keyword__LINE__   /* rule 158 */
  | keyword__FILE__   /* rule 159 */
  | keyword__ENCODING__   /* rule 160 */
  | keyword_BEGIN   /* rule 161 */
  | keyword_END   /* rule 162 */
  | keyword_alias   /* rule 163 */
  | keyword_and   /* rule 164 */
  | keyword_begin   /* rule 165 */
  | keyword_break   /* rule 166 */
  | keyword_case   /* rule 167 */
  | keyword_class   /* rule 168 */
  | keyword_def   /* rule 169 */
  | keyword_defined   /* rule 170 */
  | keyword_do   /* rule 171 */
  | keyword_else   /* rule 172 */
  | keyword_elsif   /* rule 173 */
  | keyword_end   /* rule 174 */
  | keyword_ensure   /* rule 175 */
  | keyword_false   /* rule 176 */
  | keyword_for   /* rule 177 */
  | keyword_in   /* rule 178 */
  | keyword_module   /* rule 179 */
  | keyword_next   /* rule 180 */
  | keyword_nil   /* rule 181 */
  | keyword_not   /* rule 182 */
  | keyword_or   /* rule 183 */
  | keyword_redo   /* rule 184 */
  | keyword_rescue   /* rule 185 */
  | keyword_retry   /* rule 186 */
  | keyword_return   /* rule 187 */
  | keyword_self   /* rule 188 */
  | keyword_super   /* rule 189 */
  | keyword_then   /* rule 190 */
  | keyword_true   /* rule 191 */
  | keyword_undef   /* rule 192 */
  | keyword_when   /* rule 193 */
  | keyword_yield   /* rule 194 */
  | keyword_if   /* rule 195 */
  | keyword_unless   /* rule 196 */
  | keyword_while   /* rule 197 */
  | keyword_until   /* rule 198 */
  ;
arg:
    lhs '=' arg   /* rule 199 */
  | lhs '=' arg modifier_rescue arg   /* rule 200 */
  | var_lhs tOP_ASGN arg   /* rule 201 */
  | var_lhs tOP_ASGN arg modifier_rescue arg   /* rule 202 */
  | primary_value '[' opt_call_args rbracket tOP_ASGN arg   /* rule 203 */
  | primary_value '.' tIDENTIFIER tOP_ASGN arg   /* rule 204 */
  | primary_value '.' tCONSTANT tOP_ASGN arg   /* rule 205 */
  | primary_value "::" tIDENTIFIER tOP_ASGN arg   /* rule 206 */
  | primary_value "::" tCONSTANT tOP_ASGN arg   /* rule 207 */
  | ":: at EXPR_BEG" tCONSTANT tOP_ASGN arg   /* rule 208 */
  | backref tOP_ASGN arg   /* rule 209 */
  | arg ".." arg   /* rule 210 */
  | arg "..." arg   /* rule 211 */
  | arg '+' arg   /* rule 212 */
  | arg '-' arg   /* rule 213 */
  | arg '*' arg   /* rule 214 */
  | arg '/' arg   /* rule 215 */
  | arg '%' arg   /* rule 216 */
  | arg "**" arg   /* rule 217 */
  | tUMINUS_NUM tINTEGER "**" arg   /* rule 218 */
  | tUMINUS_NUM tFLOAT "**" arg   /* rule 219 */
  | "unary+" arg   /* rule 220 */
  | "unary-" arg   /* rule 221 */
  | arg '|' arg   /* rule 222 */
  | arg '^' arg   /* rule 223 */
  | arg '&' arg   /* rule 224 */
  | arg "<=>" arg   /* rule 225 */
  | arg '>' arg   /* rule 226 */
  | arg ">=" arg   /* rule 227 */
  | arg '<' arg   /* rule 228 */
  | arg "<=" arg   /* rule 229 */
  | arg "==" arg   /* rule 230 */
  | arg "===" arg   /* rule 231 */
  | arg "!=" arg   /* rule 232 */
  | arg "=~" arg   /* rule 233 */
  | arg "!~" arg   /* rule 234 */
  | '!' arg   /* rule 235 */
  | '~' arg   /* rule 236 */
  | arg "<<" arg   /* rule 237 */
  | arg ">>" arg   /* rule 238 */
  | arg "&&" arg   /* rule 239 */
  | arg "||" arg   /* rule 240 */
  | keyword_defined opt_nl {} arg   /* rule 242 */
  | arg '?' arg opt_nl ':' arg   /* rule 243 */
  | primary   /* rule 244 */
  ;
arg_value:
    arg   /* rule 245 */
  ;
aref_args:
    none   /* rule 246 */
  | args trailer   /* rule 247 */
  | args ',' assocs trailer   /* rule 248 */
  | assocs trailer   /* rule 249 */
  ;
paren_args:
    '(' opt_call_args rparen   /* rule 250 */
  ;
opt_paren_args:
    none   /* rule 251 */
  | paren_args   /* rule 252 */
  ;
opt_call_args:
    none   /* rule 253 */
  | call_args   /* rule 254 */
  | args ','   /* rule 255 */
  | args ',' assocs ','   /* rule 256 */
  | assocs ','   /* rule 257 */
  ;
call_args:
    command   /* rule 258 */
  | args opt_block_arg   /* rule 259 */
  | assocs opt_block_arg   /* rule 260 */
  | args ',' assocs opt_block_arg   /* rule 261 */
  | block_arg   /* rule 262 */
  ;
command_args:
    {} call_args   /* rule 264 */
  ;
block_arg:
    "&" arg_value   /* rule 265 */
  ;
opt_block_arg:
    ',' block_arg   /* rule 266 */
  | none   /* rule 267 */
  ;
args:
    arg_value   /* rule 268 */
  | "*" arg_value   /* rule 269 */
  | args ',' arg_value   /* rule 270 */
  | args ',' "*" arg_value   /* rule 271 */
  ;
mrhs:
    args ',' arg_value   /* rule 272 */
  | args ',' "*" arg_value   /* rule 273 */
  | "*" arg_value   /* rule 274 */
  ;
primary:
    literal   /* rule 275 */
  | strings   /* rule 276 */
  | xstring   /* rule 277 */
  | regexp   /* rule 278 */
  | words   /* rule 279 */
  | qwords   /* rule 280 */
  | symbols   /* rule 281 */
  | qsymbols   /* rule 282 */
  | var_ref   /* rule 283 */
  | backref   /* rule 284 */
  | tFID   /* rule 285 */
  | k_begin {} bodystmt k_end   /* rule 287 */
  | "( arg" {} rparen   /* rule 289 */
  | "( arg" expr {} rparen   /* rule 291 */
  | "(" compstmt ')'   /* rule 292 */
  | primary_value "::" tCONSTANT   /* rule 293 */
  | ":: at EXPR_BEG" tCONSTANT   /* rule 294 */
  | "[" aref_args ']'   /* rule 295 */
  | "{" assoc_list '}'   /* rule 296 */
  | keyword_return   /* rule 297 */
  | keyword_yield '(' call_args rparen   /* rule 298 */
  | keyword_yield '(' rparen   /* rule 299 */
  | keyword_yield   /* rule 300 */
  | keyword_defined opt_nl '(' {} expr rparen   /* rule 302 */
  | keyword_not '(' expr rparen   /* rule 303 */
  | keyword_not '(' rparen   /* rule 304 */
  | fcall brace_block   /* rule 305 */
  | method_call   /* rule 306 */
  | method_call brace_block   /* rule 307 */
  | "->" lambda   /* rule 308 */
  | k_if expr_value then compstmt if_tail k_end   /* rule 309 */
  | k_unless expr_value then compstmt opt_else k_end   /* rule 310 */
  | k_while {} expr_value do {} compstmt k_end   /* rule 313 */
  | k_until {} expr_value do {} compstmt k_end   /* rule 316 */
  | k_case expr_value opt_terms case_body k_end   /* rule 317 */
  | k_case opt_terms case_body k_end   /* rule 318 */
  | k_for for_var keyword_in {} expr_value do {} compstmt k_end   /* rule 321 */
  | k_class cpath superclass {} bodystmt k_end   /* rule 323 */
  | k_class "<<" expr {} term {} bodystmt k_end   /* rule 326 */
  | k_module cpath {} bodystmt k_end   /* rule 328 */
  | k_def fname {} f_arglist bodystmt k_end   /* rule 330 */
  | k_def singleton dot_or_colon {} fname {} f_arglist bodystmt k_end   /* rule 333 */
  | keyword_break   /* rule 334 */
  | keyword_next   /* rule 335 */
  | keyword_redo   /* rule 336 */
  | keyword_retry   /* rule 337 */
  ;
primary_value:
    primary   /* rule 338 */
  ;
k_begin:
    keyword_begin   /* rule 339 */
  ;
k_if:
    keyword_if   /* rule 340 */
  ;
k_unless:
    keyword_unless   /* rule 341 */
  ;
k_while:
    keyword_while   /* rule 342 */
  ;
k_until:
    keyword_until   /* rule 343 */
  ;
k_case:
    keyword_case   /* rule 344 */
  ;
k_for:
    keyword_for   /* rule 345 */
  ;
k_class:
    keyword_class   /* rule 346 */
  ;
k_module:
    keyword_module   /* rule 347 */
  ;
k_def:
    keyword_def   /* rule 348 */
  ;
k_end:
    keyword_end   /* rule 349 */
  ;
then:
    term   /* rule 350 */
  | keyword_then   /* rule 351 */
  | term keyword_then   /* rule 352 */
  ;
do:
    term   /* rule 353 */
  | keyword_do_cond   /* rule 354 */
  ;
if_tail:
    opt_else   /* rule 355 */
  | keyword_elsif expr_value then compstmt if_tail   /* rule 356 */
  ;
opt_else:
    none   /* rule 357 */
  | keyword_else compstmt   /* rule 358 */
  ;
for_var:
    lhs   /* rule 359 */
  | mlhs   /* rule 360 */
  ;
f_marg:
    f_norm_arg   /* rule 361 */
  | "(" f_margs rparen   /* rule 362 */
  ;
f_marg_list:
    f_marg   /* rule 363 */
  | f_marg_list ',' f_marg   /* rule 364 */
  ;
f_margs:
    f_marg_list   /* rule 365 */
  | f_marg_list ',' "*" f_norm_arg   /* rule 366 */
  | f_marg_list ',' "*" f_norm_arg ',' f_marg_list   /* rule 367 */
  | f_marg_list ',' "*"   /* rule 368 */
  | f_marg_list ',' "*" ',' f_marg_list   /* rule 369 */
  | "*" f_norm_arg   /* rule 370 */
  | "*" f_norm_arg ',' f_marg_list   /* rule 371 */
  | "*"   /* rule 372 */
  | "*" ',' f_marg_list   /* rule 373 */
  ;
block_args_tail:
    f_block_kwarg ',' f_kwrest opt_f_block_arg   /* rule 374 */
  | f_block_kwarg opt_f_block_arg   /* rule 375 */
  | f_kwrest opt_f_block_arg   /* rule 376 */
  | f_block_arg   /* rule 377 */
  ;
opt_block_args_tail:
    ',' block_args_tail   /* rule 378 */
  | %empty   /* rule 379 */
  ;
block_param:
    f_arg ',' f_block_optarg ',' f_rest_arg opt_block_args_tail   /* rule 380 */
  | f_arg ',' f_block_optarg ',' f_rest_arg ',' f_arg opt_block_args_tail   /* rule 381 */
  | f_arg ',' f_block_optarg opt_block_args_tail   /* rule 382 */
  | f_arg ',' f_block_optarg ',' f_arg opt_block_args_tail   /* rule 383 */
  | f_arg ',' f_rest_arg opt_block_args_tail   /* rule 384 */
  | f_arg ','   /* rule 385 */
  | f_arg ',' f_rest_arg ',' f_arg opt_block_args_tail   /* rule 386 */
  | f_arg opt_block_args_tail   /* rule 387 */
  | f_block_optarg ',' f_rest_arg opt_block_args_tail   /* rule 388 */
  | f_block_optarg ',' f_rest_arg ',' f_arg opt_block_args_tail   /* rule 389 */
  | f_block_optarg opt_block_args_tail   /* rule 390 */
  | f_block_optarg ',' f_arg opt_block_args_tail   /* rule 391 */
  | f_rest_arg opt_block_args_tail   /* rule 392 */
  | f_rest_arg ',' f_arg opt_block_args_tail   /* rule 393 */
  | block_args_tail   /* rule 394 */
  ;
opt_block_param:
    none   /* rule 395 */
  | block_param_def   /* rule 396 */
  ;
block_param_def:
    '|' opt_bv_decl '|'   /* rule 397 */
  | "||"   /* rule 398 */
  | '|' block_param opt_bv_decl '|'   /* rule 399 */
  ;
opt_bv_decl:
    opt_nl   /* rule 400 */
  | opt_nl ';' bv_decls opt_nl   /* rule 401 */
  ;
bv_decls:
    bvar   /* rule 402 */
  | bv_decls ',' bvar   /* rule 403 */
  ;
bvar:
    tIDENTIFIER   /* rule 404 */
  | f_bad_arg   /* rule 405 */
  ;
lambda:
    {} {} f_larglist lambda_body   /* rule 408 */
  ;
f_larglist:
    '(' f_args opt_bv_decl ')'   /* rule 409 */
  | f_args   /* rule 410 */
  ;
lambda_body:
    tLAMBEG compstmt '}'   /* rule 411 */
  | keyword_do_LAMBDA compstmt keyword_end   /* rule 412 */
  ;
do_block:
    keyword_do_block {} opt_block_param compstmt keyword_end   /* rule 414 */
  ;
block_call:
    command do_block   /* rule 415 */
  | block_call dot_or_colon operation2 opt_paren_args   /* rule 416 */
  | block_call dot_or_colon operation2 opt_paren_args brace_block   /* rule 417 */
  | block_call dot_or_colon operation2 command_args do_block   /* rule 418 */
  ;
method_call:
    fcall paren_args   /* rule 419 */
  | primary_value '.' operation2 {} opt_paren_args   /* rule 421 */
  | primary_value "::" operation2 {} paren_args   /* rule 423 */
  | primary_value "::" operation3   /* rule 424 */
  | primary_value '.' {} paren_args   /* rule 426 */
  | primary_value "::" {} paren_args   /* rule 428 */
  | keyword_super paren_args   /* rule 429 */
  | keyword_super   /* rule 430 */
  | primary_value '[' opt_call_args rbracket   /* rule 431 */
  ;
brace_block:
    '{' {} opt_block_param compstmt '}'   /* rule 433 */
  | keyword_do {} opt_block_param compstmt keyword_end   /* rule 435 */
  ;
case_body:
    keyword_when args then compstmt cases   /* rule 436 */
  ;
cases:
    opt_else   /* rule 437 */
  | case_body   /* rule 438 */
  ;
opt_rescue:
    keyword_rescue exc_list exc_var then compstmt opt_rescue   /* rule 439 */
  | none   /* rule 440 */
  ;
exc_list:
    arg_value   /* rule 441 */
  | mrhs   /* rule 442 */
  | none   /* rule 443 */
  ;
exc_var:
    "=>" lhs   /* rule 444 */
  | none   /* rule 445 */
  ;
opt_ensure:
    keyword_ensure compstmt   /* rule 446 */
  | none   /* rule 447 */
  ;
literal:
    numeric   /* rule 448 */
  | symbol   /* rule 449 */
  | dsym   /* rule 450 */
  ;
strings:
    string   /* rule 451 */
  ;
string:
    tCHAR   /* rule 452 */
  | string1   /* rule 453 */
  | string string1   /* rule 454 */
  ;
string1:
    tSTRING_BEG string_contents tSTRING_END   /* rule 455 */
  ;
xstring:
    tXSTRING_BEG xstring_contents tSTRING_END   /* rule 456 */
  ;
regexp:
    tREGEXP_BEG regexp_contents tREGEXP_END   /* rule 457 */
  ;
words:
    tWORDS_BEG ' ' tSTRING_END   /* rule 458 */
  | tWORDS_BEG word_list tSTRING_END   /* rule 459 */
  ;
word_list:
    %empty   /* rule 460 */
  | word_list word ' '   /* rule 461 */
  ;
word:
    string_content   /* rule 462 */
  | word string_content   /* rule 463 */
  ;
symbols:
    tSYMBOLS_BEG ' ' tSTRING_END   /* rule 464 */
  | tSYMBOLS_BEG symbol_list tSTRING_END   /* rule 465 */
  ;
symbol_list:
    %empty   /* rule 466 */
  | symbol_list word ' '   /* rule 467 */
  ;
qwords:
    tQWORDS_BEG ' ' tSTRING_END   /* rule 468 */
  | tQWORDS_BEG qword_list tSTRING_END   /* rule 469 */
  ;
qsymbols:
    tQSYMBOLS_BEG ' ' tSTRING_END   /* rule 470 */
  | tQSYMBOLS_BEG qsym_list tSTRING_END   /* rule 471 */
  ;
qword_list:
    %empty   /* rule 472 */
  | qword_list tSTRING_CONTENT ' '   /* rule 473 */
  ;
qsym_list:
    %empty   /* rule 474 */
  | qsym_list tSTRING_CONTENT ' '   /* rule 475 */
  ;
string_contents:
    %empty   /* rule 476 */
  | string_contents string_content   /* rule 477 */
  ;
xstring_contents:
    %empty   /* rule 478 */
  | xstring_contents string_content   /* rule 479 */
  ;
regexp_contents:
    %empty   /* rule 480 */
  | regexp_contents string_content   /* rule 481 */
  ;
string_content:
    tSTRING_CONTENT   /* rule 482 */
  | tSTRING_DVAR {} string_dvar   /* rule 484 */
  | tSTRING_DBEG {} {} {} compstmt tSTRING_DEND   /* rule 488 */
  ;
string_dvar:
    tGVAR   /* rule 489 */
  | tIVAR   /* rule 490 */
  | tCVAR   /* rule 491 */
  | backref   /* rule 492 */
  ;
symbol:
    tSYMBEG sym   /* rule 493 */
  ;
sym:
    fname   /* rule 494 */
  | tIVAR   /* rule 495 */
  | tGVAR   /* rule 496 */
  | tCVAR   /* rule 497 */
  ;
dsym:
    tSYMBEG xstring_contents tSTRING_END   /* rule 498 */
  ;
numeric:
    tINTEGER   /* rule 499 */
  | tFLOAT   /* rule 500 */
  | tUMINUS_NUM tINTEGER   /* rule 501 */
  | tUMINUS_NUM tFLOAT   /* rule 502 */
  ;
user_variable:
    tIDENTIFIER   /* rule 503 */
  | tIVAR   /* rule 504 */
  | tGVAR   /* rule 505 */
  | tCONSTANT   /* rule 506 */
  | tCVAR   /* rule 507 */
  ;
keyword_variable:
    keyword_nil   /* rule 508 */
  | keyword_self   /* rule 509 */
  | keyword_true   /* rule 510 */
  | keyword_false   /* rule 511 */
  | keyword__FILE__   /* rule 512 */
  | keyword__LINE__   /* rule 513 */
  | keyword__ENCODING__   /* rule 514 */
  ;
var_ref:
    user_variable   /* rule 515 */
  | keyword_variable   /* rule 516 */
  ;
var_lhs:
    user_variable   /* rule 517 */
  | keyword_variable   /* rule 518 */
  ;
backref:
    tNTH_REF   /* rule 519 */
  | tBACK_REF   /* rule 520 */
  ;
superclass:
    term   /* rule 521 */
  | '<' {} expr_value term   /* rule 523 */
  | error term   /* rule 524 */
  ;
f_arglist:
    '(' f_args rparen   /* rule 525 */
  | f_args term   /* rule 526 */
  ;
args_tail:
    f_kwarg ',' f_kwrest opt_f_block_arg   /* rule 527 */
  | f_kwarg opt_f_block_arg   /* rule 528 */
  | f_kwrest opt_f_block_arg   /* rule 529 */
  | f_block_arg   /* rule 530 */
  ;
opt_args_tail:
    ',' args_tail   /* rule 531 */
  | %empty   /* rule 532 */
  ;
f_args:
    f_arg ',' f_optarg ',' f_rest_arg opt_args_tail   /* rule 533 */
  | f_arg ',' f_optarg ',' f_rest_arg ',' f_arg opt_args_tail   /* rule 534 */
  | f_arg ',' f_optarg opt_args_tail   /* rule 535 */
  | f_arg ',' f_optarg ',' f_arg opt_args_tail   /* rule 536 */
  | f_arg ',' f_rest_arg opt_args_tail   /* rule 537 */
  | f_arg ',' f_rest_arg ',' f_arg opt_args_tail   /* rule 538 */
  | f_arg opt_args_tail   /* rule 539 */
  | f_optarg ',' f_rest_arg opt_args_tail   /* rule 540 */
  | f_optarg ',' f_rest_arg ',' f_arg opt_args_tail   /* rule 541 */
  | f_optarg opt_args_tail   /* rule 542 */
  | f_optarg ',' f_arg opt_args_tail   /* rule 543 */
  | f_rest_arg opt_args_tail   /* rule 544 */
  | f_rest_arg ',' f_arg opt_args_tail   /* rule 545 */
  | args_tail   /* rule 546 */
  | %empty   /* rule 547 */
  ;
f_bad_arg:
    tCONSTANT   /* rule 548 */
  | tIVAR   /* rule 549 */
  | tGVAR   /* rule 550 */
  | tCVAR   /* rule 551 */
  ;
f_norm_arg:
    f_bad_arg   /* rule 552 */
  | tIDENTIFIER   /* rule 553 */
  ;
f_arg_item:
    f_norm_arg   /* rule 554 */
  | "(" f_margs rparen   /* rule 555 */
  ;
f_arg:
    f_arg_item   /* rule 556 */
  | f_arg ',' f_arg_item   /* rule 557 */
  ;
f_kw:
    tLABEL arg_value   /* rule 558 */
  ;
f_block_kw:
    tLABEL primary_value   /* rule 559 */
  ;
f_block_kwarg:
    f_block_kw   /* rule 560 */
  | f_block_kwarg ',' f_block_kw   /* rule 561 */
  ;
f_kwarg:
    f_kw   /* rule 562 */
  | f_kwarg ',' f_kw   /* rule 563 */
  ;
kwrest_mark:
    "**"   /* rule 564 */
  | "**arg"   /* rule 565 */
  ;
f_kwrest:
    kwrest_mark tIDENTIFIER   /* rule 566 */
  | kwrest_mark   /* rule 567 */
  ;
f_opt:
    tIDENTIFIER '=' arg_value   /* rule 568 */
  ;
f_block_opt:
    tIDENTIFIER '=' primary_value   /* rule 569 */
  ;
f_block_optarg:
    f_block_opt   /* rule 570 */
  | f_block_optarg ',' f_block_opt   /* rule 571 */
  ;
f_optarg:
    f_opt   /* rule 572 */
  | f_optarg ',' f_opt   /* rule 573 */
  ;
restarg_mark:
    '*'   /* rule 574 */
  | "*"   /* rule 575 */
  ;
f_rest_arg:
    restarg_mark tIDENTIFIER   /* rule 576 */
  | restarg_mark   /* rule 577 */
  ;
blkarg_mark:
    '&'   /* rule 578 */
  | "&"   /* rule 579 */
  ;
f_block_arg:
    blkarg_mark tIDENTIFIER   /* rule 580 */
  ;
opt_f_block_arg:
    ',' f_block_arg   /* rule 581 */
  | none   /* rule 582 */
  ;
singleton:
    var_ref   /* rule 583 */
  | '(' {} expr rparen   /* rule 585 */
  ;
assoc_list:
    none   /* rule 586 */
  | assocs trailer   /* rule 587 */
  ;
assocs:
    assoc   /* rule 588 */
  | assocs ',' assoc   /* rule 589 */
  ;
assoc:
    arg_value "=>" arg_value   /* rule 590 */
  | tLABEL arg_value   /* rule 591 */
  | "**arg" arg_value   /* rule 592 */
  ;
operation:
    tIDENTIFIER   /* rule 593 */
  | tCONSTANT   /* rule 594 */
  | tFID   /* rule 595 */
  ;
operation2:
    tIDENTIFIER   /* rule 596 */
  | tCONSTANT   /* rule 597 */
  | tFID   /* rule 598 */
  | op   /* rule 599 */
  ;
operation3:
    tIDENTIFIER   /* rule 600 */
  | tFID   /* rule 601 */
  | op   /* rule 602 */
  ;
dot_or_colon:
    '.'   /* rule 603 */
  | "::"   /* rule 604 */
  ;
opt_terms:
    %empty   /* rule 605 */
  | terms   /* rule 606 */
  ;
opt_nl:
    %empty   /* rule 607 */
  | '\n'   /* rule 608 */
  ;
rparen:
    opt_nl ')'   /* rule 609 */
  ;
rbracket:
    opt_nl ']'   /* rule 610 */
  ;
trailer:
    %empty   /* rule 611 */
  | '\n'   /* rule 612 */
  | ','   /* rule 613 */
  ;
term:
    ';'   /* rule 614 */
  | '\n'   /* rule 615 */
  ;
terms:
    term   /* rule 616 */
  | terms ';'   /* rule 617 */
  ;
none:
    %empty   /* rule 618 */
  ;
%%
