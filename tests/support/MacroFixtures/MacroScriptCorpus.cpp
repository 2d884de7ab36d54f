#include "tests/support/MacroFixtures/MacroScriptCorpus.h"

// The engines differ on purpose in a few places (each tested on its own in the engine tests),
// so these scripts keep clear of them:
// - a completed line makes the interpreting engine wait for the next frame, while the byte-code
//   engine goes on: every line sent here is followed by "pause 1" or ends its run;
// - a pause of n waits n-1 frames in the interpreting engine and n in the byte-code engine:
//   only pauses of 1 (and 0) are used;
// - the interpreting engine reports every run-time error and waits, the byte-code engine's
//   arithmetic and comparison errors neither wait nor stop (an error value travels on): no
//   arithmetic errors here;
// - "<" and ">" between texts differ (the byte-code engine adds a not-equal test and swaps the
//   sides of ">"): texts are compared only with "==", "!=" and "<=";
// - the interpreting engine splits output at every line break, the byte-code engine at carriage
//   returns only: lines end with \r;
// - the interpreting engine's attributes include those of called macros, the byte-code
//   engine's do not: no attributes on called macros.
const std::vector<MacroCorpusScript>& macroScriptCorpus() {
    static const std::vector<MacroCorpusScript> corpus = {
        {"lines", "\"go\" {\n  hello \" \" world \\r\n  pause 1\n  \"second line\" \\r\n}\n"},
        {"arithmetic",
         "\"go\" {\n  set n 5\n  set n + 3\n  set n * 4\n  set n - 2\n  set n / 3\n  set n % 4\n  n \\r\n  pause 1\n"
         "  set s abc\n  set s + 1\n  set e + x\n  s e \\r\n}\n"},
        {"loop",
         "\"go\" {\n  set i 0\n  set text \"\"\n  label top\n  set i + 1\n  set text + i\n  if i < 20\n    goto top\n  end if\n"
         "  text \\r\n}\n"},
        {"conditions",
         "\"go\" {\n  if 10 > 9\n    a \\r\n    pause 1\n  end if\n  if abc == ABC\n    b \\r\n    pause 1\n  end if\n"
         "  if hello <= ell\n    c \\r\n    pause 1\n  else if x == x\n    d \\r\n  else\n    e \\r\n  end if\n"
         "  set op ==\n  if 3 op 3\n    f \\r\n  end if\n}\n"},
        {"calls",
         "\"go\" {\n  set depth 0\n  call down\n  depth \\r\n  pause 1\n  set name helper\n  call name\n}\n"
         "down {\n  set depth + 1\n  if depth < 50\n    call down\n  end if\n}\nhelper {\n  \"from helper \" @text \\r\n}\n"},
        {"random", "\"go\" {\n  random\n    one \\r\n  or\n    two \\r\n  or\n    three \\r\n  end random\n  pause 1\n  @random.num_letters \\r\n}\n"},
        {"builtins",
         "\"go\" {\n  @my.name \"/\" @my.simple_name \"/\" @rplayer \"/\" @splayer \\r\n  pause 1\n"
         "  @first \"/\" @last \"/\" @prev \"/\" @next \\r\n  pause 1\n  @my.right_item \"/\" @rhanditem \"/\" @env.client \\r\n"
         "  pause 1\n  @text.word[1] \"/\" @text.num_words \"/\" @text.letter[0] \\r\n}\n"},
        {"globals",
         "setglobal counter 0\nset setupValue fromSetup\n\"go\" {\n  setglobal counter + 1\n  counter setupValue \\r\n}\n"
         "@login {\n  message \"logged in as\" @my.name\n}\n"},
        {"settings",
         "\"go\" {\n  set @env.echo true\n  partial line\n  pause 1\n  set @env.echo false\n  setglobal @env.key_interrupts 1\n"
         "  @env.echo @env.key_interrupts \\r\n  pause 1\n  set @env.echo maybe\n  done \\r\n}\n"},
        {"moves", "\"go\" {\n  move walk north\n  move stop\n  set dir south\n  move run dir\n  message moved\n}\n"},
        {"keys",
         "control-a {\n  \"pressed control-a with \" @textsel \\r\n}\nf5 {\n  $no_override\n  f5 \\r\n}\n"
         "shift-f5 {\n  shifted \\r\n}\n"},
        {"clicks",
         "click {\n  \"clicked \" @click.name \" \" @click.button \\r\n}\nright-click {\n  $any_click\n  \"menu \" @click.simple_name \\r\n}\n"
         "wheelup {\n  wheel @text \\r\n}\n"},
        {"replacements", "'brb' \"be right back\"\n'omw' {\n  $ignore_case\n  \"on my way\"\n}\n'slow' {\n  pause 1\n  x\n}\n"},
        {"long", "\"go\" {\n  set n 0\n  label a\n  set n + 1\n  if n == 100000\n    n \\r\n  else\n    goto a\n  end if\n}\n"},
        {"accessors",
         "\"go\" {\n  set list \"  alpha beta  gamma \"\n  set i 2\n  list.word[i] list.num_words list.word[9] \\r\n  pause 1\n"
         "  list.Word[0] \\r\n}\n"},
        {"errors", "m {\n  set x\n  if a\n  end if\n}\n\"go\" {\n  call nowhere\n  goto nolabel\n  after \\r\n}\n{\n}\n}\n"},
    };
    return corpus;
}
