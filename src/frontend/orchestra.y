/*
 * Orchestra grammar.  byacc turns it into the LALR(1) tables that the
 * engine in parser.cpp drives; the rule actions live in parser.cpp, keyed by
 * rule number, so the order of the rules below is part of the interface:
 * moving, adding or removing an alternative renumbers every later rule.
 * The numbers in the comments are byacc's rule numbers.
 *
 * Token codes are fixed here so that they equal the kind codes of tokens.h.
 * Codes that no rule uses are declared too, so the trace can name them.
 *
 * byacc reports exactly one shift/reduce conflict: `table` followed by an
 * identifier at the start of a declaration is shifted as the start of a
 * table declaration with a generator rather than reduced to a type name.
 * The build checks that nothing else is reported.
 */

%token IDENT 257
%token INTGR 258
%token NUMBER 259
%token STRCONST 260
%token AOPCODE 261
%token ELSE 262
%token EXPORTS 263
%token EXTEND 264
%token GLOBAL 265
%token IF 266
%token IMPORTS 267
%token INCHANNELS 268
%token INPUTMOD 269
%token INSTR 270
%token IOPCODE 271
%token IVAR 272
%token TABLE 273
%token KOPCODE 274
%token KRATE 275
%token KSIG 276
%token ASIG 277
%token MAP 278
%token OPARRAY 279
%token OPCODE 280
%token OUTBUS 281
%token OUTCHANNELS 282
%token OUTPUT 283
%token ROUTE 284
%token SEND 285
%token SEQUENCE 286
%token SRATE 287
%token TEMPLATE 288
%token TURNOFF 289
%token WHILE 290
%token WITH 291
%token XSIG 292
%token AND 293
%token OR 294
%token GEQ 295
%token LEQ 296
%token NEQ 297
%token EQEQ 298
%token MINUS 299
%token STAR 300
%token SPATIALIZE 301
%token SFSYNTH 302
%token TABLEMAP 303
%token SLASH 304
%token PLUS 305
%token GT 306
%token LT 307
%token Q 308
%token COL 309
%token LP 310
%token RP 311
%token LC 312
%token RC 313
%token LB 314
%token RB 315
%token SEM 316
%token COM 317
%token EQ 318
%token RETURN 319
%token NOT 320
%token ARRAYREF 321
%token OPCALL 322
%token IMPEXP 323
%token VARDECL 324
%token NOTAG 325
%token SPECIALOP 326
%token CHANNEL 327
%token PRESET 328
%token UNOT 329
%token UMINUS 330
%token HIGHEST 331

/* Operator levels, lowest first.  Unary minus has no level of its own: its
 * rule ends in MINUS and so binds like binary minus. */
%left Q COL
%left AND OR
%nonassoc EQEQ NEQ LT GT LEQ GEQ
%left PLUS MINUS
%left STAR SLASH
%right NOT

%start orcfile

%%

/* 1 */
orcfile : proclist
        ;

/* 2-7 */
proclist : proclist instrdecl
         | proclist opcodedecl
         | proclist globaldecl
         | proclist templatedecl
         | /* empty */
         | error
         ;

/* 8-12 */
instrdecl : INSTR IDENT LP identlist RP miditag LC vardecls block RC
          | INSTR IDENT LP identlist RP miditag error
          | INSTR IDENT LP identlist error
          | INSTR IDENT error
          | INSTR error
          ;

/* 13-19 */
miditag : CHANNEL INTGR
        | PRESET INTGR
        | PRESET INTGR CHANNEL INTGR
        | CHANNEL INTGR PRESET INTGR
        | /* empty */
        | PRESET error
        | CHANNEL error
        ;

/* 20-23 */
opcodedecl : optype IDENT LP paramlist RP LC opvardecls block RC
           | optype IDENT LP paramlist RP error
           | optype IDENT error
           | optype error
           ;

/* 24-25 */
globaldecl : GLOBAL LC globalblock RC
           | GLOBAL error
           ;

/* 26-37 */
templatedecl : TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH LC mapblock RC LC vardecls block RC
             | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH LC mapblock RC error
             | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH LC mapblock error
             | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH error
             | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC error
             | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist error
             | TEMPLATE LT identlist GT LP identlist RP MAP error
             | TEMPLATE LT identlist GT LP identlist RP error
             | TEMPLATE LT identlist GT LP identlist error
             | TEMPLATE LT identlist GT error
             | TEMPLATE LT identlist error
             | TEMPLATE error
             ;

/* 38-43 */
mapblock : mapblock COM LT terminal_list GT
         | LT terminal_list GT
         | /* empty */
         | mapblock COM LT error
         | mapblock COM LT terminal_list error
         | mapblock error
         ;

/* 44-46 */
terminal_list : terminal_list COM terminal
              | terminal
              | terminal_list COM error
              ;

/* 47-49 */
terminal : IDENT
         | const
         | STRCONST
         ;

/* 50-51 */
globalblock : globalblock globaldef
            | /* empty */
            ;

/* 52-57 */
globaldef : rtparam
          | vardecl
          | routedef
          | senddef
          | seqdef
          | error
          ;

/* 58-69 */
rtparam : SRATE INTGR SEM
        | KRATE INTGR SEM
        | INCHANNELS INTGR SEM
        | OUTCHANNELS INTGR SEM
        | SRATE INTGR error
        | KRATE INTGR error
        | INCHANNELS INTGR error
        | OUTCHANNELS INTGR error
        | SRATE error
        | KRATE error
        | INCHANNELS error
        | OUTCHANNELS error
        ;

/* 70-74 */
routedef : ROUTE LP IDENT COM identlist RP SEM
         | ROUTE LP IDENT COM identlist RP error
         | ROUTE LP IDENT COM identlist error
         | ROUTE LP IDENT error
         | ROUTE error
         ;

/* 75-80 */
senddef : SEND LP IDENT SEM exprlist SEM identlist RP SEM
        | SEND LP IDENT SEM exprlist SEM identlist error
        | SEND LP IDENT SEM exprlist error
        | SEND LP IDENT error
        | SEND LP error
        | SEND error
        ;

/* 81-84 */
seqdef : SEQUENCE LP identlist RP SEM
       | SEQUENCE LP identlist RP error
       | SEQUENCE LP error
       | SEQUENCE error
       ;

/* 85-86 */
block : block statement
      | /* empty */
      ;

/* 87-140 */
statement : lvalue EQ expr SEM
          | lvalue EQ expr error
          | expr SEM
          | expr error
          | IF LP expr RP LC block RC
          | IF LP expr RP error
          | IF LP expr error
          | IF error
          | IF LP expr RP LC block RC ELSE LC block RC
          | IF LP expr RP LC block RC ELSE error
          | WHILE LP expr RP LC block RC
          | WHILE LP expr RP error
          | WHILE LP expr error
          | WHILE error
          | INSTR IDENT LP exprlist RP SEM
          | INSTR IDENT LP exprlist RP error
          | INSTR IDENT LP exprlist error
          | INSTR IDENT error
          | INSTR error
          | OUTPUT LP exprlist RP SEM
          | OUTPUT LP exprlist RP error
          | OUTPUT LP exprlist error
          | OUTPUT error
          | SFSYNTH LP exprlist SEM identlist SEM exprlist RP SEM
          | SFSYNTH LP exprlist SEM identlist SEM exprlist RP error
          | SFSYNTH LP exprlist SEM identlist SEM exprlist error
          | SFSYNTH LP exprlist SEM identlist error
          | SFSYNTH LP exprlist error
          | SFSYNTH error
          | SPATIALIZE LP exprlist RP SEM
          | SPATIALIZE LP exprlist RP error
          | SPATIALIZE LP exprlist error
          | SPATIALIZE error
          | OUTBUS LP IDENT COM exprlist RP SEM
          | OUTBUS LP IDENT COM exprlist RP error
          | OUTBUS LP IDENT COM exprlist error
          | OUTBUS LP IDENT error
          | OUTBUS LP error
          | OUTBUS error
          | EXTEND LP expr RP SEM
          | EXTEND LP expr RP error
          | EXTEND LP expr error
          | EXTEND error
          | TURNOFF SEM
          | TURNOFF error
          | RETURN LP exprlist RP SEM
          | RETURN LP exprlist RP error
          | RETURN LP exprlist error
          | RETURN error
          | AOPCODE error
          | IOPCODE error
          | OPCODE error
          | KOPCODE error
          | GLOBAL error
          ;

/* 141-144 */
lvalue : IDENT
       | IDENT LB expr RB
       | IDENT LB expr error
       | error
       ;

/* 145-148 */
identlist : identlist COM IDENT
          | IDENT
          | /* empty */
          | identlist COM error
          ;

/* 149-152 */
paramlist : paramlist COM paramdecl
          | paramdecl
          | /* empty */
          | paramlist COM error
          ;

/* 153-154 */
vardecls : vardecls vardecl
         | /* empty */
         ;

/* 155-168 */
vardecl : taglist stype namelist SEM
        | taglist stype namelist error
        | taglist stype error
        | taglist error
        | stype namelist SEM
        | stype namelist error
        | stype error
        | tabledecl SEM
        | tabledecl error
        | TABLEMAP IDENT LP identlist RP SEM
        | TABLEMAP IDENT LP identlist RP error
        | TABLEMAP IDENT LP identlist error
        | TABLEMAP IDENT error
        | TABLEMAP error
        ;

/* 169-170 */
opvardecls : opvardecls opvardecl
           | /* empty */
           ;

/* 171-179 */
opvardecl : taglist otype namelist SEM
          | taglist otype namelist error
          | taglist otype error
          | taglist error
          | otype namelist SEM
          | otype namelist error
          | otype error
          | tabledecl SEM
          | tabledecl error
          ;

/* 180-181 */
paramdecl : otype name
          | otype error
          ;

/* 182-184 */
namelist : namelist COM name
         | name
         | namelist COM error
         ;

/* 185-189 */
name : IDENT
     | IDENT LB INTGR RB
     | IDENT LB INCHANNELS RB
     | IDENT LB OUTCHANNELS RB
     | IDENT LB expr error
     ;

/* 190-194 */
stype : IVAR
      | KSIG
      | ASIG
      | TABLE
      | OPARRAY
      ;

/* 195-196 */
otype : XSIG
      | stype
      ;

/* 197-201 */
tabledecl : TABLE IDENT LP IDENT COM exprstrlist RP
          | TABLE IDENT LP IDENT COM exprstrlist error
          | TABLE IDENT LP IDENT error
          | TABLE IDENT LP error
          | TABLE IDENT error
          ;

/* 202-205 */
taglist : IMPORTS
        | EXPORTS
        | IMPORTS EXPORTS
        | EXPORTS IMPORTS
        ;

/* 206-209 */
optype : AOPCODE
       | KOPCODE
       | IOPCODE
       | OPCODE
       ;

/* 210-253 */
expr : IDENT
     | const
     | IDENT LB expr RB
     | IDENT LB expr error
     | IDENT LB error
     | IDENT LP exprlist RP
     | IDENT LP error
     | IDENT LB expr RB LP exprlist RP
     | IDENT LB expr RB LP error
     | expr Q expr COL expr
     | expr Q expr COL error
     | expr Q expr error
     | expr Q error
     | expr LEQ expr
     | expr LEQ error
     | expr GEQ expr
     | expr GEQ error
     | expr NEQ expr
     | expr NEQ error
     | expr EQEQ expr
     | expr EQEQ error
     | expr GT expr
     | expr GT error
     | expr LT expr
     | expr LT error
     | expr AND expr
     | expr AND error
     | expr OR expr
     | expr OR error
     | expr PLUS expr
     | expr PLUS error
     | expr MINUS expr
     | expr MINUS error
     | expr STAR expr
     | expr STAR error
     | expr SLASH expr
     | expr SLASH error
     | NOT expr
     | NOT error
     | MINUS expr
     | MINUS error
     | LP expr RP
     | LP expr error
     | LP error
     ;

/* 254-257 */
exprlist : exprlist COM expr
         | exprlist COM error
         | expr
         | /* empty */
         ;

/* 258-262 */
exprstrlist : exprstrlist COM expr
            | exprstrlist COM STRCONST
            | exprstrlist COM error
            | STRCONST
            | expr
            ;

/* 263-264 */
const : INTGR
      | NUMBER
      ;

%%
