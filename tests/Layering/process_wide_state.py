#!/usr/bin/env python3
"""Finds the process-wide state a C++ source declares.

    process_wide_state.py            runs the table of samples (SAMPLES) and fails on any it misjudges

Process-wide state is what every part of the process shares and nobody was handed:
  - a static variable in a function (an object made on first use, often never destroyed);
  - a static data member of a class (`static`, `inline static`);
  - a variable at namespace scope, however spelt (`static`, `inline`, none; `T x;`, `T x{...};`,
    `T x(...);`, `T x = ...;`, `struct X x{};`, `struct {...} x;`);
  - a function taking nothing that hands out a shared object: a free function, or a static
    member function, that returns a mutable reference (`Registry& registry();`), or a pointer or
    shared pointer to a mutable object unless its name says it makes a new one (make..., create...).
What is constant is no state: `constexpr`, and `const` values, unless what is constant is a
handle on a mutable object (`const std::shared_ptr<Queue>`, `Queue* const`, `const auto q =
std::make_shared<Queue>()`), or a `const bool` set by a block run once (the spelling of a
one-time side effect). `thread_local` is each thread's own, and `extern` only names a variable
defined elsewhere (where it is found).

The scan reads the code's structure rather than its lines: comments, string and character
literals and preprocessor lines are set aside, and each brace is known for what it opens (a
namespace, a class, a function's body, a brace initializer), so that a declaration is judged by
the scope it stands in, whatever its layout.

Each finding is (line, name, declaration): the declaration is the statement's head up to its name,
spaces normalised (`static std::mutex mutex`), with `()` after an accessor's name. The list of
state that stays matches findings by file and declaration, each row exactly once.
"""
import re
import sys

SPECIFIERS = {"static", "inline", "constexpr", "constinit", "extern", "thread_local", "mutable", "virtual", "explicit", "friend", "consteval", "register", "[[nodiscard]]",
              "[[maybe_unused]]"}
NOT_DECLARATIONS = {"return", "using", "typedef", "namespace", "template", "static_assert", "concept", "goto",
                    "case", "default", "delete", "new", "throw", "co_return", "co_await", "co_yield", "if",
                    "else", "for", "while", "do", "switch", "break", "continue", "try", "catch", "operator",
                    "sizeof", "decltype", "asm", "public", "private", "protected", "requires"}
BUILTIN_TYPES = {"int", "bool", "char", "short", "long", "float", "double", "unsigned", "signed", "void", "auto",
                 "size_t", "wchar_t", "char8_t", "char16_t", "char32_t"}
# A function taking nothing whose name says it makes a new object each time, not a shared one.
FACTORY_NAME = re.compile(r"^(make|create|new|build|open|load|copy|clone|read|parse|decode|install)([A-Z_]|$)")
# Makes a new object each time it runs: a const handle made this way holds a mutable object.
MAKES_OBJECT = re.compile(r"\bmake_shared\s*<|\bmake_unique\s*<|\bnew\b|::create\s*\(|::make\s*\(|\bmake\w*\s*\(")
ACCESS_LABEL = re.compile(r"\b(?:public|private|protected|signals|Q_SIGNALS)(?:\s+(?:slots|Q_SLOTS))?\s*:(?!:)")
QT_MACRO = re.compile(r"\bQ_(?:OBJECT|GADGET|DISABLE_COPY(?:_MOVE)?\s*\([^)]*\))")
ATTRIBUTE = re.compile(r"\[\[[^\]]*\]\]")


def blank_literals_and_comments(text):
    """The code with comments, string and character literals emptied and preprocessor lines blanked,
    each line where it was."""
    out, i, n = [], 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            i += 1
            at_line_start = True
            continue
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 24]) if c in "uULR" else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")  # a digit separator: 1'000'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def _balanced_end(text, start, opening, closing):
    """The index just past the bracket that closes the one at `start`, or None."""
    depth = 0
    for k in range(start, len(text)):
        if text[k] == opening:
            depth += 1
        elif text[k] == closing:
            depth -= 1
            if depth == 0:
                return k + 1
    return None


def _top_level(text, wanted):
    """The first index of a character of `wanted` outside (), <> and [] in `text`, or -1."""
    depth = 0
    for k, c in enumerate(text):
        if c in "([":
            if depth == 0 and c in wanted:
                return k
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "<" and re.search(r"[\w:]\s*$", text[:k]) and not text.startswith("<<", k) \
                and not text[k + 1:k + 2] == "=":
            depth += 1
        elif c == ">" and depth > 0 and not text.startswith(">>=", k):
            depth -= 1
        elif depth == 0 and c in wanted:
            return k
    return -1


def _normalise(text):
    text = re.sub(r"\s+", " ", text).strip()
    text = re.sub(r"\s*([<>,*&()])\s*", r"\1", text)
    text = re.sub(r",", ", ", text)
    text = re.sub(r"([*&]+)(\w)", r"\1 \2", text)
    text = re.sub(r">(\w)", r"> \1", text)
    return text


def _looks_like_parameters(arguments):
    """Whether the text between a declarator's parentheses declares parameters (a function) rather
    than passes values (an object made with them)."""
    arguments = arguments.strip()
    if arguments in ("", "void"):
        return True
    depth, parts, current = 0, [], ""
    for c in arguments:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    for part in parts:
        part = part.split("=")[0].replace("...", " ").strip()
        if not part and len(parts) > 1:
            continue  # the variadic tail
        if re.search(r'""|\'\'|^[-+]?\d|\b(?:true|false|nullptr|this)\b|[.{]|->|[-+/%|^!]', part):
            return False
        if part.count("(") > part.count(")"):
            return False  # a call cut short where a block begins (a lambda passed): a value passed
        call = re.match(r"^((?:[A-Za-z_]\w*\s*::\s*)*[A-Za-z_]\w*)\s*(?:<.*>)?\s*\(.*\)$", part, re.S)
        if call and call.group(1).split("::")[0].strip() not in BUILTIN_TYPES:
            return False  # a call (`std::make_shared<Queue>()`): a value passed
        words = re.findall(r"[A-Za-z_]\w*", part)
        if not words:
            return False
        if len(words) == 1 and not re.search(r"[*&]", part) and "::" not in part and \
                words[0] not in BUILTIN_TYPES and not words[0][:1].isupper() and not words[0].endswith("_t"):
            return False
    return True


def _handle_on_mutable(kind, initializer):
    """Whether a const object of `kind` (the declaration's type) is a handle on a mutable object."""
    kind = kind.strip()
    outer = re.sub(r"^const\s+", "", kind)
    if re.match(r"^(?:std::)?(?:shared_ptr|weak_ptr|unique_ptr)\s*<\s*(?!const\b)", outer):
        return True
    if re.search(r"\*\s*(?:const\s*)?$", kind) and not re.match(r"^\s*const\b", kind) \
            and not re.search(r"\bconst\s*\*", kind):
        return True
    if re.search(r"\bauto\b", kind) and initializer and MAKES_OBJECT.search(initializer):
        return True
    if re.fullmatch(r"\s*(?:const\s+)?bool\s*(?:const\s*)?", kind) and initializer and re.match(r"\s*=\s*\[", initializer):
        return True  # a block run once for its side effect
    return False


def analyse(statement, scope):
    """(name, declaration) of the process-wide state one statement declares in a scope ("namespace",
    "class" or "function"), or None."""
    text = ATTRIBUTE.sub(" ", statement)
    text = QT_MACRO.sub(" ", ACCESS_LABEL.sub(" ", text)).strip()
    text = re.sub(r"^(?:[A-Z][A-Z0-9_]+\s*(?:\([^()]*\))?\s+)+(?=[\w:])", "", text)  # a macro without ';'
    if text.startswith("template"):
        close = _balanced_end(text, text.find("<"), "<", ">") if "<" in text else None
        if close is None:
            return None
        text = text[close:].strip()
    if not text:
        return None
    words = text.split()
    specifiers = []
    while words and words[0] in SPECIFIERS:
        specifiers.append(words.pop(0))
    rest = " ".join(words)
    if not rest or rest.split()[0].split("(")[0].split("<")[0] in NOT_DECLARATIONS:
        return None
    if "thread_local" in specifiers or "extern" in specifiers or "friend" in specifiers:
        return None
    if "constexpr" in specifiers:
        return None
    if "operator" in rest:
        return None
    if scope == "function" and "static" not in specifiers:
        return None
    # The declarator: the type and name before the first top-level '=', '(', '{' or '['.
    cut = _top_level(rest, "=({[;")
    head = rest if cut < 0 else rest[:cut]
    tail = "" if cut < 0 else rest[cut:]
    elaborated = re.match(r"^(struct|class|union|enum(?:\s+class|\s+struct)?)\s+(.*)$", head)
    match = re.search(r"([A-Za-z_]\w*)\s*$", head)
    if not match:
        return None
    kind, name = head[:match.start()].strip(), match.group(1)
    if not kind or kind.endswith("::") or kind.endswith("~") or name in BUILTIN_TYPES:
        return None
    if elaborated and not re.match(r"^[\w:]+(?:<.*>)?(?:\s+|\s*[*&]+\s*)\w+$", elaborated.group(2)):
        return None
    if not re.fullmatch(r"[\w:<>,\s*&()\[\].]+", kind) or not re.match(r"^(?:const\s+)?[A-Za-z_:]", kind):
        return None
    if re.search(r"\b(?:public|private|protected|return)\b", kind):
        return None
    declaration = _normalise(" ".join(specifiers + [kind, name]))
    is_const = re.match(r"^const\b", kind) or re.search(r"\*\s*const\s*$", kind)
    if tail.startswith("(") and scope != "function" or tail.startswith("(") and _looks_like_parameters(
            tail[1:(_balanced_end(tail, 0, "(", ")") or len(tail)) - 1]):
        # A function (or, at namespace or class scope, an object made with its arguments).
        close = _balanced_end(tail, 0, "(", ")")
        arguments = tail[1:close - 1] if close else tail[1:]
        if not _looks_like_parameters(arguments):
            pass  # an object made with arguments: judged below, as a variable
        else:
            if arguments.strip() not in ("", "void"):
                return None
            if scope == "class" and "static" not in specifiers:
                return None
            after = tail[close:] if close else ""
            mutable_reference = re.search(r"(?<!&)&\s*$", kind) and not re.search(r"\bconst\b", kind)
            handle = (re.search(r"\*\s*$", kind) and not re.search(r"\bconst\b", kind)) or \
                re.match(r"^(?:std::)?(?:shared_ptr|weak_ptr)\s*<\s*(?!const\b)", kind)
            if "=" in after and re.search(r"=\s*(?:delete|default|0)\b", after):
                return None
            if mutable_reference or (handle and not FACTORY_NAME.match(name)):
                return name, declaration + "()"
            return None
    if scope == "class" and "static" not in specifiers:
        return None
    if is_const and not _handle_on_mutable(kind, tail):
        return None
    return name, declaration


CLASS_HEAD = re.compile(r"^(?:template\s*<.*>\s*)?(?:class|struct|union)\s*(?:alignas\s*\([^)]*\)\s*)?"
                        r"(?:[\w:]+(?:<.*>)?)?\s*(?:final\s*)?(?::[^{}]*)?$|^enum\b[^=(){}]*$", re.S)
NAMESPACE_HEAD = re.compile(r"^(?:inline\s+)?namespace\b[\w:\s]*$|^extern\s*\"\"$")
FUNCTION_BODY = re.compile(r"(?:\)|\])\s*(?:const|volatile|noexcept(?:\s*\([^()]*\))?|override|final|mutable|&&?|"
                           r"->\s*[\w:<>,*&\s]+|\s)*$|(?:^|\W)(?:try|else|do)$")


def scan(text):
    """(line, name, declaration) of every process-wide state a source declares."""
    code = blank_literals_and_comments(text)
    findings = []
    stack = ["namespace"]
    pending, pending_line, recorded = "", 1, False
    line = 1
    last_closed = None
    accessors = []  # (depth, index in findings) of the accessors whose bodies are open

    def judge():
        nonlocal recorded
        scope = stack[-1]
        if recorded or scope == "init":
            return
        statement = pending.strip()
        if scope == "function" and re.match(r"^(?:static\s+)?thread_local\b", statement):
            # An accessor that hands out its thread's own object holds no process-wide state.
            for depth, index in accessors:
                if depth < len(stack):
                    findings[index] = None
        if last_closed == "class" and re.fullmatch(r"[A-Za-z_]\w*(?:\s*(?:=.*|\{.*\}))?", statement) and \
                scope == "namespace":
            findings.append((pending_line, statement.split()[0].split("=")[0].split("{")[0],
                             "struct " + statement.split()[0].split("=")[0].split("{")[0]))
            recorded = True
            return
        found = analyse(statement, scope)
        if found:
            if found[1].endswith("()"):
                accessors.append((len(stack), len(findings)))
            findings.append((pending_line,) + found)
            recorded = True

    for c in code:
        if c == "\n":
            line += 1
        if c == "{":
            statement = re.sub(r"\s+", " ", ATTRIBUTE.sub(" ", pending)).strip()
            bare = ACCESS_LABEL.sub(" ", QT_MACRO.sub(" ", statement)).strip()
            scope = stack[-1]
            if scope in ("namespace", "class") and NAMESPACE_HEAD.match(bare):
                kind = "namespace"
            elif scope != "init" and CLASS_HEAD.match(bare) and bare:
                kind = "class"
            elif scope == "init":
                kind = "function" if re.search(r"(?:\]|\)|mutable|->\s*[\w:<>*&\s]+)\s*$", bare) else "init"
            else:
                judge()
                kind = "function" if not bare or FUNCTION_BODY.search(bare) else "init"
            stack.append(kind)
            pending, recorded, last_closed = "", False, None
            pending_line = line
            continue
        if c == "}":
            if len(stack) > 1:
                last_closed = stack.pop()
            accessors = [(depth, index) for depth, index in accessors if depth < len(stack)]
            pending, recorded = "", stack[-1] == "init"
            pending_line = line
            continue
        if c == ";":
            judge()
            pending, recorded, last_closed = "", False, None
            pending_line = line
            continue
        if not pending.strip():
            pending_line = line
        pending += c
    return [finding for finding in findings if finding]


# What the scan must judge right, each as a whole file: the snippets marked True declare state
# the check must reject, those marked False declare none.
SAMPLES = [
    # Spelt any way, a mutable object the process shares is state.
    ('static Logger x("sound.engine");', True),
    ("static std::function<void()> h;", True),
    ("struct X y{};", True),
    ("struct {\n    int count = 0;\n} counters;", True),
    ("static const std::shared_ptr<Queue> q = Queue::create();", True),
    ("const auto clock = std::make_shared<Clock>();", True),
    ("Widget* const installed = nullptr;", True),
    ("class Table {\n    inline static int count = 0;\n};", True),
    ("class Table {\npublic:\n    static inline std::vector<int> seen;\n};", True),
    ("class Table {\n    static std::mutex mutex;\n};", True),
    ("Registry& registry();", True),
    ("namespace {\nRegistry& registry() {\n    return *theRegistry;\n}\n}", True),
    ("class Keyring {\npublic:\n    static Queue* queue();\n};", True),
    ("class Keyring {\npublic:\n    static std::shared_ptr<DispatchQueue> serial();\n};", True),
    ("std::shared_ptr<DispatchQueue> keyringQueue();", True),
    ("std::shared_ptr<DispatchQueue> keyringQueue() {\n    return queue;\n}", True),
    ('void log() {\n    static Logger logger("app.log");\n    logger.info("x");\n}', True),
    ("void f() {\n    if (ready) {\n        static std::once_flag once;\n    }\n}", True),
    ("int f() {\n    static const bool prepared = [] {\n        setenv(\"A\", \"1\", 1);\n"
     "        return true;\n    }();\n    return prepared;\n}", True),
    ("auto& f() {\n    static auto* instance = [] {\n        return new Thing();\n    }();\n"
     "    return *instance;\n}", True),
    ("void f() {\n    static std::vector<Listener*> listeners;\n}", True),
    ("std::atomic<Listener*> installed{nullptr};", True),
    ("Listener* installedListener = nullptr;", True),
    ("static std::map<int, std::string> names;", True),
    ("namespace a::b {\nstd::atomic<int> sidebarPointSize{11};\n}", True),
    ("class Settings {\n    Q_OBJECT\npublic:\n    static Settings& shared();\n};", True),
    ("class Settings {\npublic:\n    static std::shared_ptr<Database> shared() {\n        return db;\n    }\n};",
     True),
    ("inline int counter = 0;", True),
    # Never destroyed, however it is made.
    ("Registry& registry() {\n    static NeverDestroyed<Registry> instance;\n    return *instance;\n}", True),
    ("void f() {\n    static NeverDestroyed<std::shared_ptr<Queue>> queue(std::make_shared<MainQueue>());\n}", True),
    ("void f() {\n    static NeverDestroyed<std::vector<Queue>> queues(makeQueues(count));\n}", True),
    ("void f() {\n    static NeverDestroyed<std::shared_ptr<Pacer>> pacer(std::make_shared<Pacer>(\n"
     "        [] { trim(); }, interval));\n}", True),
    ("std::mutex\n    lock;", True),
    # Values, functions and what a thread or an object owns are not.
    ("class M {\n    static std::shared_ptr<GameSessionManager> create(GameSessionEnvironment environment = {});\n};",
     False),
    ("class M {\n    static constexpr int frameCount = 89;\n};", False),
    ("class C {\n    static const TWCursor& forDesign(Design design);\n};", False),
    ("class C {\n    static std::string defaultFileText();\n};", False),
    ('std::string makeUuid() {\n    return "";\n}', False),
    ("class NotificationCenter;", False),
    ("thread_local int value = 0;", False),
    ('void f() {\n    static const Logger instance("login.secretStore");\n}', False),
    ('void f() {\n    static const NeverDestroyed<Logger> instance("update.session");\n}', False),
    ("void f(void (*callback)(int), std::function<void()> done);", False),
    ("void f() {\n    static const std::array<int, 3> sizes{1, 2, 3};\n}", False),
    ("constexpr std::array<int, 3> sizes{1, 2, 3};", False),
    ("const std::shared_ptr<const Table> empty = std::make_shared<const Table>();", False),
    ("const char* const names[] = {\"a\", \"b\"};", False),
    ("class Q {\npublic:\n    Queue& queue() const;\n    Queue* raw();\n};", False),
    ("std::shared_ptr<SecretStore> makeLibsecretStore();", False),
    ("void f() {\n    int count = 0;\n    static_cast<void>(count);\n}", False),
    ("Foo::Foo() : a_{1}, b_(2) {\n    static_assert(true);\n}", False),
    ("void f() {\n    auto x = Foo{1};\n    Foo y(2);\n}", False),
    ("extern int declaredElsewhere;", False),
    ("Settings& Settings::shared() {\n    return *theSettings;\n}", False),
    ("class A {\n    int count_ = 0;\n    std::mutex mutex_;\n    Logger logger_{\"a.b\"};\n};", False),
    ("struct Options {\n    int size = 0;\n};", False),
    ("enum class Kind { a, b };", False),
    ("void f(int a, Queue& q);", False),
    ("Logger& Thing::logger() {\n    return logger_;\n}", False),
    ("namespace {\nconst Logger& logger() {\n    static const Logger instance(\"x.y\");\n    return instance;\n}\n}",
     False),
    ("auto task = [] {\n    return 1;\n};", True),
    ("void f() {\n    std::for_each(a, b, [](int x) {\n        use(x);\n    });\n}", False),
    ('const std::string text = "a//b";', False),
    ("TEST(A, B) {\n    int x = 1;\n}", False),
    ("int& depth() {\n    thread_local int value = 0;\n    return value;\n}", False),
    ("[[noreturn]] void refuse(unsigned __int128 wanted, std::size_t present, ...) {\n}", False),
    ("std::string_view textView(const Value& value, char (&buffer)[24]) {\n    return {};\n}", False),
    ("int progress(void* context, curl_off_t total, curl_off_t) {\n    return 0;\n}", False),
    ("void f() {\n    struct Finish {\n        int n;\n    } finish{1};\n}", False),
    ("std::function<Surface*(const std::shared_ptr<Context>&)> surfaceFinder() {\n    return {};\n}", False),
]


def sample_problems():
    problems = []
    for text, is_state in SAMPLES:
        found = scan(text)
        if is_state and not found:
            problems.append(f"the process-wide state check misses: {text!r}")
        if not is_state and found:
            problems.append(f"the process-wide state check takes for state: {text!r} ({found})")
    return problems


# How the list of what stays is matched: by file and declaration, each row exactly once.
LISTING_SAMPLES = [
    # (the listed declarations, the file, what must be found unlisted or wrongly listed)
    ({"static std::mutex mutex"}, "void f() {\n    static std::mutex mutex;\n}", False),
    # A new static in a file already listed.
    ({"static std::mutex mutex"},
     "void f() {\n    static std::mutex mutex;\n}\nvoid g() {\n    static int calls = 0;\n}", True),
    # The same declaration a second time.
    ({"static std::mutex mutex"},
     "void f() {\n    static std::mutex mutex;\n}\nvoid g() {\n    static std::mutex mutex;\n}", True),
    # The same name, another declaration.
    ({"static std::mutex mutex"}, "void f() {\n    static std::recursive_mutex mutex;\n}", True),
]


def unlisted(findings, listed):
    """The findings the list does not hold, and the listed declarations matched other than once."""
    counts = {}
    problems = []
    for number, name, declaration in findings:
        if declaration in listed:
            counts[declaration] = counts.get(declaration, 0) + 1
            if counts[declaration] > 1:
                problems.append((number, name, declaration, "declared again"))
        else:
            problems.append((number, name, declaration, "not listed"))
    return problems, {d for d in listed if counts.get(d, 0) == 0}


def listing_problems():
    problems = []
    for listed, text, must_fail in LISTING_SAMPLES:
        found, _ = unlisted(scan(text), listed)
        if bool(found) != must_fail:
            problems.append(f"the process-wide state list {'lets pass' if must_fail else 'rejects'}: {text!r}")
    return problems


if __name__ == "__main__":
    failures = sample_problems() + listing_problems()
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"{len(SAMPLES)} samples and {len(LISTING_SAMPLES)} listings judged right")
    sys.exit(1 if failures else 0)
