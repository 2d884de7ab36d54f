#include "tests/support/MacroFixtures/MacroScriptCorpus.h"

// The engines differ on purpose in a few places (each tested on its own in the engine tests),
// so these scripts keep clear of them:
// - a completed line makes the interpreting engine wait for the next frame, while the byte-code
//   engine goes on: each macro sends at most one line, as its last act (messages, which never
//   wait, carry everything else);
// - a pause of n waits n-1 frames in the interpreting engine and n in the byte-code engine:
//   only pauses of 1 are used;
// - the interpreting engine reports every run-time error and waits, the byte-code engine's
//   arithmetic and comparison errors neither wait nor stop (an error value travels on), and
//   their messages differ (an unknown call, a goto without label found only at run time): no
//   such errors here; a byte-code error inside an expression makes it wait before the rest of
//   its statement runs, the interpreting engine finishes the statement first: no accessor
//   errors either;
// - "<" and ">" between texts differ (the byte-code engine adds a not-equal test and swaps the
//   sides of ">"): texts are compared only with "==", "!=" and "<=";
// - adding to an unset variable starts from the empty text in the interpreting engine and
//   from the variable's name in the byte-code engine;
// - `move` looks its words up as variables in the interpreting engine only;
// - the interpreting engine splits output at every line break, the byte-code engine at carriage
//   returns only: lines end with \r;
// - the interpreting engine's attributes include those of called macros, the byte-code
//   engine's do not: no attributes on called macros.
const std::vector<MacroCorpusScript>& macroScriptCorpus() {
    static const std::vector<MacroCorpusScript> corpus = {
        {"lines", "\"go\" {\n  message hello world\n  pause 1\n  \"second \" line \\r\n}\n"},
        {"arithmetic",
         "\"go\" {\n  set n 5\n  set n + 3\n  set n * 4\n  set n - 2\n  set n / 3\n  set n % 4\n  message n\n"
         "  set s abc\n  set s + 1\n  set t -7\n  set t / 2\n  set u -7\n  set u % 3\n  s t u \\r\n}\n"},
        {"loop",
         "\"go\" {\n  set i 0\n  set text \"\"\n  label top\n  set i + 1\n  set text + i\n  if i < 20\n    goto top\n  "
         "end if\n"
         "  text \\r\n}\n"},
        {"conditions",
         "\"go\" {\n  if 10 > 9\n    message a\n  end if\n  if abc == ABC\n    message b\n  end if\n"
         "  if \" 10\" == 10\n    message numbers\n  end if\n"
         "  if hello <= ell\n    message c\n  else if x == x\n    message d\n  else\n    message e\n  end if\n"
         "  if abc != abd\n    message f\n  end if\n  set op \"==\"\n  if 3 op 3\n    g \\r\n  end if\n}\n"},
        {"calls",
         "\"go\" {\n  set depth 0\n  call descend\n  message depth\n  set name helper\n  call name\n}\n"
         "descend {\n  set depth + 1\n  if depth < 50\n    call descend\n  end if\n}\nhelper {\n  \"from helper \" "
         "@text \\r\n}\n"},
        {"random",
         "\"go\" {\n  random\n    message one\n  or\n    message two\n  or\n    message three\n  end random\n  "
         "@random.num_letters \\r\n}\n"},
        {"builtins",
         "\"go\" {\n  message @my.name @my.simple_name @rplayer @splayer @selplayer.name\n"
         "  message @first @last @prev @next @name\n  message @my.right_item @rhanditem @lhanditem @env.client "
         "@my.shares_in\n"
         "  @text.word[1] \"/\" @text.num_words \"/\" @text.letter[0] \\r\n}\n"},
        {"globals",
         "setglobal counter 0\nset setupValue fromSetup\n\"go\" {\n  setglobal counter + 1\n  counter setupValue "
         "\\r\n}\n"
         "@login {\n  message \"logged in as\" @my.name\n}\n"},
        {"settings",
         "\"go\" {\n  set @env.echo true\n  partial line\n  pause 1\n  set @env.echo false\n  setglobal "
         "@env.key_interrupts 1\n"
         "  message @env.echo @env.key_interrupts\n  set @env.echo maybe\n  done \\r\n}\n"},
        {"moves", "\"go\" {\n  move walk north\n  move stop\n  move run sw\n  message moved\n}\n"},
        {"keys",
         "control-a {\n  \"pressed control-a with \" @textsel \\r\n}\nf5 {\n  $no_override\n  f5 \\r\n}\n"
         "shift-f5 {\n  shifted \\r\n}\n"},
        {"clicks",
         "click {\n  \"clicked \" @click.name \" \" @click.button \\r\n}\nright-click {\n  $any_click\n  \"menu \" "
         "@click.simple_name \\r\n}\n"
         "wheelup {\n  wheel @text \\r\n}\n"},
        {"replacements",
         "'brb' \"be right back\"\n'omw' {\n  $ignore_case\n  \"on my way\"\n}\n'slow' {\n  pause 1\n  x\n}\n"},
        {"long",
         "\"go\" {\n  set n 0\n  label a\n  set n + 1\n  if n == 20000\n    n \\r\n  else\n    goto a\n  end if\n}\n"},
        {"accessors",
         "\"go\" {\n  set list \"  alpha beta  gamma \"\n  set i 2\n  message list.word[i] list.num_words "
         "list.word[9]\n"
         "  list.letter[2] list.num_letters \\r\n}\n"},
        {"parseErrors", "m {\n  set x\n  if a\n  end if\n}\n\"go\" {\n  after \\r\n}\n{\n}\n}\n"},
        {"waiting", "\"go\" {\n  label again\n  message tick\n  pause 1\n  goto again\n}\n"},
    };
    return corpus;
}

std::string longElseIfChain(int branches) {
    std::string text = "if @text == jump\ngoto l" + std::to_string(branches - 1) + "\nend if\nset n " +
                       std::to_string(branches - 1) + "\n";
    for (int k = 0; k < branches; ++k) {
        text += (k ? "else if n == " : "if n == ") + std::to_string(k) + "\nlabel l" + std::to_string(k) + "\n";
    }
    return text + "message last\nend if\nmessage done\n";
}
