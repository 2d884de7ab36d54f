#!/usr/bin/env python3
"""Checks every source and header of the program against the dependencies its CMake target declares.

    check_layering.py ROOT TABLE DECLARED

TABLE maps paths to targets (tests/Layering/targets.txt). DECLARED is written by CMake at generate
time, one target a line: "name|source folder|link libraries|sources|interface link libraries"
(lists separated by ";"; sources relative to the target's folder or absolute; what the target links
only privately shows in the last list as $<LINK_ONLY:...>).

A file may include:
  - a header of its own target, or of a source file its target compiles;
  - a header of a target its target declares as a dependency (directly: what a target uses, it
    names);
  - a system header of a library only when its target declares that library (cairo, Qt, OpenGL,
    SQLite, ...), so that the drawing and widget libraries stay where the design puts them.
A row "never TARGET LIBRARY" keeps a library out of everything TARGET links, however indirectly
(the GPU renderer and the pictures it shares with the software renderer need no cairo).
A crossing still to mend may be allowed by name in the table ("allow TARGET WHAT"); a row nothing
needs any more fails, so the table stays true. It also fails when a file falls under no target,
when the table puts a source in a target that does not build it, when a target declares one of
the program's targets and includes nothing of it, and when a folder depends on a folder that the
build adds after it (the root CMakeLists.txt lists folders lowest first).

A target's PUBLIC_DEPS are exactly what its headers include: a header may include a target or
library its target links publicly only, and each public dependency is included by a header.

The renderer's core (everything under Tarnwick/Render/ but the two backends' folders, Software/
and GPU/) names no type either backend declares at the top of its headers, not even in a forward
declaration: the backends build on the core, never the other way.

There is no shared notification centre: the application builds one where it is put together
(Tarnwick/App/AppDelegate) and hands it down, and a test builds its own. No source of the program,
its tests, benchmarks or fuzz targets names `defaultCenter`. Likewise the program's other objects
of which it has one (its settings store, the holder of the shared assets, the character database,
the play field's renderer registry) are made in Tarnwick/main.cpp and handed down: no library
offers a process-wide one. Process-wide state anywhere else in the program is only what
PROCESS_WIDE_STATE lists, each with why, matched by file and declaration: process_wide_state.py
finds it (a static variable or data member, a mutable variable at namespace scope, an accessor
that hands out a shared object, however spelt) and holds the table of samples it must judge
right. A new one fails, a second one of a listed declaration fails, and so does a row nothing
matches any more.

Nothing asks an object what it is (dynamic_cast, dynamic_pointer_cast, qobject_cast) but the play
field's registry, which matches a renderer's layer to the widget for its kind, and the two places
that take an object Qt hands back as a base type (DOWNCAST_HOMES): whoever creates an
object keeps its concrete type or hands on the interface the receiver needs.
"""
import os
import re
import sys

import process_wide_state

ROOT, TABLE, DECLARED = sys.argv[1:4]
SCANNED = ("Platform", "datautils", "RXCache", "TWCrypto", "TWProtocolLib", "MacroLib", "Internal", "HelperProtocols", "Tarnwick",
           "QuorrelSoundHelper", "QuorrelMusicHelper")
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")

# System headers whose library a target must declare, by the include's path, and the CMake
# targets that count as declaring it.
LIBRARIES = [
    (re.compile(r"^(cairo|pixman)"), "cairo", ("PkgConfig::CAIRO",)),
    (re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*)$"), "Qt", ("Qt6::Widgets", "Qt6::Gui", "Qt6::Core", "Qt6::OpenGLWidgets")),
    (re.compile(r"^(GL|GLES\d*|EGL|epoxy)/"), "OpenGL", ("OpenGL::OpenGL", "OpenGL::EGL", "OpenGL::GL")),
    (re.compile(r"^sqlite3\.h$"), "SQLite", ("SQLite::SQLite3",)),
    (re.compile(r"^curl/"), "libcurl", ("CURL::libcurl",)),
    (re.compile(r"^zlib\.h$"), "zlib", ("ZLIB::ZLIB",)),
    (re.compile(r"^openssl/"), "OpenSSL", ("OpenSSL::Crypto", "OpenSSL::SSL")),
    (re.compile(r"^libsecret/"), "libsecret", ("PkgConfig::LIBSECRET",)),
    (re.compile(r"^fluidsynth"), "FluidSynth", ("PkgConfig::FLUIDSYNTH",)),
    (re.compile(r"^AL/"), "OpenAL", ("PkgConfig::OPENAL",)),
    (re.compile(r"^systemd/"), "libsystemd", ("PkgConfig::SYSTEMD",)),
    (re.compile(r"^unicode/"), "ICU", ("ICU::uc", "ICU::i18n")),
    (re.compile(r"^(ft2build\.h|freetype/)"), "FreeType", ("Freetype::Freetype",)),
    (re.compile(r"^png\.h$"), "libpng", ("PNG::PNG",)),
]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_table():
    rows, allowed, never = [], set(), []
    with open(TABLE) as table:
        for line in table:
            fields = line.split("#", 1)[0].split()
            if len(fields) == 3 and fields[0] == "allow":
                allowed.add((fields[1], fields[2]))
            elif len(fields) == 3 and fields[0] == "never":
                never.append((fields[1], fields[2]))
            elif len(fields) == 2:
                rows.append((fields[0], fields[1]))
            elif fields:
                sys.exit(f"{TABLE}: cannot read the row {line.strip()!r}")
    rows.sort(key=lambda row: len(row[0]), reverse=True)
    return rows, allowed, never


def read_declared():
    """What each target links and builds, {name: (deps, files)}, and what it links publicly
    (PUBLIC_DEPS: the last field, less what it links only privately), {name: [deps]}."""
    declared, public = {}, {}
    with open(DECLARED) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split("|")
            name, folder, links, sources = fields[:4]
            deps = [d for d in links.split(";") if d]
            files = {os.path.relpath(os.path.join(folder, source), ROOT) for source in sources.split(";") if source}
            declared[name] = (deps, files)
            if len(fields) == 5:
                public[name] = [d for d in fields[4].split(";") if d and not d.startswith("$<LINK_ONLY:")]
    return declared, public


def included_owner(included, target, sources, owner):
    """What an include in a file of `target` brings in: (name, the targets that provide it) for
    another target of the program or a library; None for the target's own files and anything else."""
    if os.path.isfile(os.path.join(ROOT, included)):
        other = owner.get(included)
        stem = os.path.splitext(included)[0]
        if other is None or other == target or any(os.path.splitext(s)[0] == stem for s in sources):
            return None
        return other, {other}
    for pattern, library, targets in LIBRARIES:
        if pattern.match(included):
            return library, set(targets)
    return None


def folder_order():
    """The folders lowest first, as the root CMakeLists.txt and Tarnwick's add them."""

    def listed(cmake, prefix):
        with open(os.path.join(ROOT, cmake)) as text:
            match = re.search(r"foreach\(dir\s+([^)]*)\)", text.read())
        return [prefix + name for name in match.group(1).split()] if match else []

    order = []
    for folder in listed("CMakeLists.txt", ""):
        order += listed("Tarnwick/CMakeLists.txt", "Tarnwick/") if folder == "Tarnwick" else [folder]
    return order


RENDER = "Tarnwick/Render"
RENDER_BACKENDS = ("Software", "GPU")
TOP_LEVEL_TYPE = re.compile(r"^(?:class|struct|enum(?:\s+class)?|union)\s+(\w+)\s*(?:final\b)?\s*[:{]", re.M)
TOP_LEVEL_ALIAS = re.compile(r"^using\s+(\w+)\s*=", re.M)


def render_core_problems():
    """Where the renderer's core names a type of one of the backends."""
    owners = {}
    for backend in RENDER_BACKENDS:
        for folder, _, names in os.walk(os.path.join(ROOT, RENDER, backend)):
            for name in names:
                if name.endswith((".h", ".hpp")):
                    path = os.path.join(folder, name)
                    with open(path, errors="replace") as text:
                        body = text.read()
                    for declared in TOP_LEVEL_TYPE.findall(body) + TOP_LEVEL_ALIAS.findall(body):
                        owners[declared] = os.path.relpath(path, ROOT)
    if not owners:
        return []
    word = re.compile(r"\b(" + "|".join(sorted(owners, key=len, reverse=True)) + r")\b")
    problems = []
    for folder, path in sources(RENDER):
        relative = os.path.relpath(folder, os.path.join(ROOT, RENDER))
        if relative.split(os.sep)[0] in RENDER_BACKENDS:
            continue
        with open(path, errors="replace") as text:
            body = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text.read(), flags=re.S)
        for number, line in enumerate(body.split("\n"), 1):
            for match in word.finditer(line.split("//")[0]):
                problems.append(f"{os.path.relpath(path, ROOT)}:{number}: the renderer's core names "
                                f"{match.group(1)} of {owners[match.group(1)]}")
    return problems


def sources(top):
    """(folder, path) of every source and header under ROOT/top, each folder's files in name order."""
    for folder, _, names in os.walk(os.path.join(ROOT, top)):
        for name in sorted(names):
            if name.endswith(EXTENSIONS):
                yield folder, os.path.join(folder, name)


SHARED_CENTRE = re.compile(r"\bdefaultCenter\b")
# Where the program's code and the code that drives it live; this folder names the word itself.
CENTRE_SCANNED = SCANNED + ("tests", "bench", "fuzz")


def includes(path):
    """(line number, included path) of every #include of the file at ROOT/path."""
    with open(os.path.join(ROOT, path), errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(2)


def public_dependency_problems(owner, declared, public):
    """Where a target's PUBLIC_DEPS and what its headers include differ: a header that includes a
    target or library its target links only privately (its users would not compile against it),
    and a public dependency no header of the target includes (it belongs in DEPS)."""
    needed = {target: set() for target in public}
    problems = []
    for path, target in sorted(owner.items()):
        if not path.endswith((".h", ".hpp")) or target not in public:
            continue
        sources = declared[target][1]
        for number, included in includes(path):
            brought = included_owner(included, target, sources, owner)
            if brought is None:
                continue
            what, wanted = brought
            needed[target] |= wanted
            if not wanted & set(public[target]) and wanted & set(declared[target][0]):
                problems.append(f"{path}:{number}: a header of {target} includes {included} of {what}, which "
                                f"{target} links privately (move it to PUBLIC_DEPS)")
    known = set(declared) | {t for _, _, targets in LIBRARIES for t in targets}
    for target, deps in sorted(public.items()):
        for dep in deps:
            if dep in known and dep not in needed[target]:
                problems.append(f"{target} links {dep} publicly, but none of its headers includes it (move it to DEPS)")
    return problems


# Where the program is put together: the only file that makes the program's objects of which it
# has one (its process-wide state is whatever it makes there).
COMPOSITION_ROOT = "Tarnwick/main.cpp"

# The process-wide state that stays, by file and declaration (as process_wide_state.scan writes it:
# the statement's head up to the name, `()` after an accessor), each with why; each row matches one
# declaration exactly once. ARCHITECTURE.md names it too.
PROCESS_WIDE_STATE = {
    ("Platform/Dispatch/Dispatch.h", "static std::shared_ptr<DispatchQueue> main()"):
        "the main queue: the one event loop of the process",
    ("Platform/Dispatch/Dispatch.cpp", "static WorkerPool& shared()"): "the worker pool: the process's threads",
    ("Platform/Dispatch/Dispatch.cpp", "static NeverDestroyed<WorkerPool> pool"):
        "the worker pool, never destroyed: work may run during exit",
    ("Platform/Dispatch/Dispatch.cpp", "static TimerThread& shared()"): "the timer thread: the process's thread",
    ("Platform/Dispatch/Dispatch.cpp", "static NeverDestroyed<TimerThread> timer"):
        "the timer thread, never destroyed: timers may fire during exit",
    ("Platform/Dispatch/Dispatch.cpp", "MainExecutorSlot& mainSlot()"):
        "the main queue's executor: the event loop the program installs",
    ("Platform/Dispatch/Dispatch.cpp", "static NeverDestroyed<MainExecutorSlot> slot"): "the same, never destroyed",
    ("Platform/Dispatch/Dispatch.cpp", "std::shared_ptr<MainExecutor> currentMainExecutor()"):
        "the event loop installed, read from the same slot",
    ("Platform/Dispatch/Dispatch.cpp", "static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue"):
        "the main queue itself",
    ("Platform/Dispatch/Dispatch.cpp",
     "static NeverDestroyed<std::vector<std::shared_ptr<DispatchQueue>>> queues"):
        "the global queues, one per quality of service",
    ("Platform/Logging/Logging.cpp", "FactorySlot& factorySlot()"):
        "the logger's handler factory: loggers may log during exit",
    ("Platform/Logging/Logging.cpp", "static NeverDestroyed<FactorySlot> slot"): "the same, never destroyed",
    ("Platform/Logging/Logging.cpp", "std::shared_ptr<LogHandler> defaultHandler()"): "the logger's default handler",
    ("Platform/Logging/Logging.cpp", "static NeverDestroyed<std::shared_ptr<LogHandler>> handler"):
        "the same, never destroyed",
    ("Platform/Logging/Logging.cpp", "std::shared_ptr<Throttle> throttle()"):
        "the throttle of lines that outside input can repeat: one for the process, so that new objects get no fresh burst",
    ("Platform/Services/ServiceConnection.cpp", "static ClosingConnections& shared()"):
        "the census of connections still closing, waited for at exit",
    ("Platform/Services/ServiceConnection.cpp", "static NeverDestroyed<ClosingConnections> instance"):
        "the same census, never destroyed",
    ("Platform/Services/ServiceTransaction.cpp", "Registry& registry()"):
        "the helpers' open requests, which decide when one may exit",
    ("Platform/Services/ServiceTransaction.cpp", "static NeverDestroyed<Registry> instance"):
        "the same, never destroyed",
    ("Platform/Services/AudioLibraryMessages.cpp", "std::unique_ptr<Logger>& alsaLogger()"):
        "where ALSA's own messages go: ALSA has one error handler a process",
    ("Platform/Services/AudioLibraryMessages.cpp", "static std::unique_ptr<Logger> logger"): "the same",
    ("Platform/Services/AudioLibraryMessages.cpp", "static std::once_flag once"):
        "ALSA's error handler, installed once a process",
    ("TWCrypto/CrossPlatformMD5.cpp", "static EVP_MD* const method"): "OpenSSL's MD5 method, fetched once, read only",
    ("Platform/Core/FreedMemory.cpp", "static NeverDestroyed<std::shared_ptr<FreedMemoryReturner>> returner"):
        "paces the C library's trims: its allocator is the process's own, never destroyed",
    ("MacroLib/ByteCodeScript.cpp", "static std::mutex mutex"): "guards the interned macro names",
    ("MacroLib/ByteCodeScript.cpp",
     "static std::unordered_map<std::string, std::uint32_t, MacroNameHash, std::equal_to<>> numbers"):
        "interned macro names: a name keeps its number for the run",
    ("MacroLib/MacroEngine.h", "static std::shared_ptr<MacroClock> steady()"):
        "the steady clock: it reads the time and holds nothing",
    ("MacroLib/MacroEngine.cpp", "static const auto clock"): "the same",
    ("Tarnwick/Render/Raster/RXTypeSetter.cpp", "static std::once_flag made"):
        "the bitmap fonts' type setters, made once each",
    ("Tarnwick/Render/Raster/RXTypeSetter.cpp", "static std::unique_ptr<const RXRasterTypeSetter> typeSetters"):
        "the same, read only once made",
    ("Tarnwick/Render/Software/Canvas.cpp", "static std::atomic<std::uint64_t> next"): "canvas identities, unique for the run",
    ("Tarnwick/Window/PlayingPane.cpp", "static std::atomic<bool> told"): "the renderer's fallback is logged once a run",
    ("Tarnwick/Network/TWConnection.cpp", "static std::mutex mutex"): "guards the resend delays' random numbers",
    ("Tarnwick/Network/TWConnection.cpp", "static std::mt19937 generator"): "the resend delays' random numbers",
    ("Tarnwick/Network/TWConnection.cpp", "static LiveIoThreads& shared()"):
        "the census of I/O threads, waited for at exit",
    ("Tarnwick/Network/TWConnection.cpp", "static NeverDestroyed<LiveIoThreads> instance"):
        "the same census, never destroyed: a thread that outlives the wait still reports its end",
    ("Tarnwick/Movies/MovieLoading.cpp", "LoadCensus& census()"): "the census of movie loads, finished at exit",
    ("Tarnwick/Movies/MovieLoading.cpp", "static NeverDestroyed<LoadCensus> instance"): "the same, never destroyed",
    ("Tarnwick/Movies/MovieFileData.cpp", "std::atomic<GuardedRange*> guardedRanges"):
        "the mapped movie files' ranges, which the process's one SIGBUS handler reads",
    ("Tarnwick/Movies/MovieFileData.cpp", "std::uintptr_t pageSize"): "the page size, read once",
    ("Tarnwick/Movies/MovieFileData.cpp", "struct sigaction previousBusAction"):
        "the SIGBUS handler that was installed before ours, which ours hands on to",
    ("Tarnwick/Movies/MovieFileData.cpp", "static std::once_flag once"): "the SIGBUS handler, installed once a process",
    ("Tarnwick/Updates/UpdateDownload.cpp", "static std::once_flag once"): "libcurl's global set-up, once a process",
    ("Tarnwick/Updates/StagingFolder.cpp", "static Registry& shared()"):
        "the update staging folders this process holds: where locks are carried as NFS carries them, a "
        "file lock belongs to the process, so only the process can tell its own folders apart",
    ("Tarnwick/Updates/StagingFolder.cpp", "static NeverDestroyed<Registry> instance"):
        "the same, never destroyed: a download still running at exit lets go of its folder",
    ("Tarnwick/Updates/StagingFolder.cpp", "static std::mutex& mutex()"):
        "keeps the making of staging folders and the sweeps of this process apart, which the data "
        "folder's file lock cannot where locks are the process's (or where it is not to be had)",
    ("Tarnwick/Updates/StagingFolder.cpp", "static NeverDestroyed<std::mutex> instance"): "the same, never destroyed",
    ("Tarnwick/Auxiliary/SideWindow.cpp", "static std::uint64_t activations"):
        "the order in which side windows were last in front",
    ("Tarnwick/Core/FolderBookmark.cpp", "std::mutex chooserMutex"): "guards the folder chooser",
    ("Tarnwick/Core/FolderBookmark.cpp", "FolderChooser installedChooser"):
        "the dialog the application installs to ask again for a folder setting of an earlier form, which any "
        "reader of the setting may meet",
    ("Tarnwick/Core/FolderBookmark.cpp", "std::set<std::tuple<const UserDefaults*, std::string, std::string>> askedAbout"):
        "such a setting is asked about once a run",
    ("Tarnwick/Accounts/LabelConfiguration.cpp", "Registry& registry()"):
        "label lists with a delayed write, saved at quit",
    ("Tarnwick/Accounts/LabelConfiguration.cpp", "static Registry instance"): "the same",
    ("Tarnwick/Session/CharacterDatabaseRecorder.cpp", "static Registry& registry()"):
        "characters seen in play still waiting to be written, also for sessions that have ended, given a last try at quit",
    ("Tarnwick/Session/CharacterDatabaseRecorder.cpp", "static NeverDestroyed<Registry> instance"):
        "the same, never destroyed",
    ("Tarnwick/Session/TWSessionLog.cpp", "static NeverDestroyed<std::shared_ptr<WaitingTextBudget>> budget"):
        "the bound on text waiting for a held main thread, one for the program so that every session's log "
        "takes from it and several flooded windows hold no more than about one; never destroyed: a drain "
        "still queued at exit gives back what its log held",
    ("Tarnwick/Session/CharacterDatabaseRecorder.cpp", "static NeverDestroyed<Budgets> budgets"):
        "the budget of new rows of each database, shared by every session of the run, never destroyed",
    ("Tarnwick/App/AppMenuBar.h", "static AppMenuBar* any()"):
        "finds a bar among Qt's own list of the application's windows; it holds nothing",
    ("Tarnwick/App/QuitConfirmationWindowController.cpp", "std::atomic<bool> applicationIsTerminating"):
        "the quit in progress, read by blocks that run late",
    ("Tarnwick/GameState/ServerTextInterpreters.h", "static UninterestingMessageProcessor& shared()"):
        "the last interpreter of the chain, without state",
    ("Tarnwick/GameState/ServerTextInterpreters.cpp", "static UninterestingMessageProcessor instance"): "the same",
    ("Tarnwick/GameState/ByteKeyedMap.h", "static const std::shared_ptr<value_type> none"):
        "the empty handle a missing key reads as, never set",
    ("QuorrelSoundHelper/SoundPlayer.cpp", "static std::mutex mutex"): "guards the identifiers' random numbers",
    ("QuorrelSoundHelper/SoundPlayer.cpp", "static std::mt19937_64 random"): "the identifiers' random numbers",
    ("QuorrelSoundHelper/SoundOutput.cpp", "static std::once_flag once"): "OpenAL Soft's log level, set once a process",
    ("QuorrelMusicHelper/MusicSynth.cpp", "static std::once_flag once"): "FluidSynth's log set-up, once a process",
}


def process_wide_problems():
    """Process-wide state the program holds beyond PROCESS_WIDE_STATE, and rows that match nothing."""
    problems = process_wide_state.sample_problems() + process_wide_state.listing_problems()
    listed = {}
    for path, declaration in PROCESS_WIDE_STATE:
        listed.setdefault(path, set()).add(declaration)
    seen = set()
    for top in SCANNED:
        for _, path in sources(top):
            relative = os.path.relpath(path, ROOT)
            if relative == COMPOSITION_ROOT:
                continue
            with open(path, errors="replace") as text:
                findings = process_wide_state.scan(text.read())
            unlisted, unmatched = process_wide_state.unlisted(findings, listed.get(relative, set()))
            seen |= {(relative, declaration) for declaration in listed.get(relative, set()) - unmatched}
            for number, name, declaration, why in unlisted:
                problems.append(f"{relative}:{number}: process-wide state `{declaration}` ({why}); make the "
                                f"program's one object in {COMPOSITION_ROOT} and hand it down (or, if it must stay, "
                                "list it in PROCESS_WIDE_STATE and ARCHITECTURE.md with why)")
    for path, declaration in sorted(set(PROCESS_WIDE_STATE) - seen):
        problems.append(f"PROCESS_WIDE_STATE lists {path} `{declaration}`, which is gone (remove the row)")
    return problems


def shared_object_problems():
    """Where a source reaches for a shared notification centre: one pass over the program and the code
    that drives it."""
    problems = []
    own = os.path.relpath(os.path.dirname(os.path.abspath(__file__)), ROOT)
    for top in CENTRE_SCANNED:
        for folder, path in sources(top):
            if os.path.relpath(folder, ROOT).startswith(own):
                continue
            relative = os.path.relpath(path, ROOT)
            with open(path, errors="replace") as text:
                for number, line in enumerate(text, 1):
                    if SHARED_CENTRE.search(line):
                        problems.append(f"{relative}:{number}: names defaultCenter; take the "
                                        "notification centre the application hands down instead")
    return problems


DOWNCAST = re.compile(r"\b(dynamic_cast|dynamic_pointer_cast|qobject_cast)\b")
# The only files that may ask an object what it is, each with the one cast it uses: the play
# field's registry, and two places where Qt hands an object back as a base type.
DOWNCAST_HOMES = {
    # A renderer's layer matched to the widget for its kind.
    "Tarnwick/Window/RenderBackendRegistry.cpp": "dynamic_pointer_cast",
    # The program's own main window, from Qt's list of the application's windows, and the bar it
    # holds, which Qt returns as a plain widget.
    "Tarnwick/App/AppMenuBar.cpp": "qobject_cast",
    # The layout Qt's own folder dialog builds, to put a message under its file list.
    "Tarnwick/App/Preferences/PreferencesServices.cpp": "qobject_cast",
}


def downcast_problems(files):
    """Where a file downcasts other than as DOWNCAST_HOMES lets it, and homes nothing uses."""
    problems = []
    used = set()
    for path in files:
        with open(os.path.join(ROOT, path), errors="replace") as text:
            body = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text.read(), flags=re.S)
        for number, line in enumerate(body.split("\n"), 1):
            for cast in DOWNCAST.findall(line.split("//")[0]):
                if DOWNCAST_HOMES.get(path) == cast:
                    used.add(path)
                else:
                    problems.append(f"{path}:{number}: {cast} asks an object what it is; keep the concrete type "
                                    "its maker knows (DOWNCAST_HOMES lists the exceptions)")
    for path in sorted(set(DOWNCAST_HOMES) - used):
        problems.append(f"{path}: listed in DOWNCAST_HOMES but uses no {DOWNCAST_HOMES[path]}; drop the row")
    return problems


def main():
    rows, allowed, never = read_table()
    declared, public = read_declared()
    order = folder_order()
    problems = []

    def target_of(path):
        for prefix, target in rows:
            if path == prefix or path.startswith(prefix):
                return target
        return None

    def folder_of(path):
        for folder in order:
            if path.startswith(folder + "/"):
                return folder
        return None

    files = []
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            files += [os.path.relpath(os.path.join(folder, n), ROOT) for n in names if n.endswith(EXTENSIONS)]
    files.sort()

    owner = {}
    for path in files:
        target = target_of(path)
        if target is None:
            problems.append(f"{path} belongs to no target (add a row to tests/Layering/targets.txt)")
        elif target not in declared:
            problems.append(f"{path}: its target {target} is not a CMake target of this build")
        else:
            owner[path] = target
            if path.endswith((".cpp", ".cc")) and path not in declared[target][1]:
                problems.append(f"{path}: the table says {target}, which does not build it")

    used = {target: set() for target in declared}
    allowances_used = set()
    for path, target in owner.items():
        deps, sources = declared[target]
        for number, included in includes(path):
            where = f"{path}:{number}"
            brought = included_owner(included, target, sources, owner)
            if brought is None:
                continue
            what, providers = brought
            if what not in declared:  # a library
                if not providers & set(deps):
                    problems.append(f"{where}: {target} includes {what} ({included}) without declaring it")
            elif what in deps:
                used[target].add(what)
            elif (target, included) in allowed:
                allowances_used.add((target, included))
            else:
                problems.append(f"{where}: {target} includes {included} of {what}, which it does not declare")

    for target, (deps, sources) in sorted(declared.items()):
        for dep in deps:
            if dep in declared and dep not in used[target]:
                problems.append(f"{target} declares {dep} but includes nothing of it")
        # A folder depends only on folders the build adds before it.
        home = {folder_of(s) for s in sources if target_of(s) == target} - {None}
        for dep in deps:
            if dep not in declared:
                continue
            theirs = {folder_of(s) for s in declared[dep][1] if target_of(s) == dep} - {None}
            for mine in home:
                for their in theirs:
                    if order.index(their) <= order.index(mine):
                        continue
                    if (target, dep) in allowed:
                        allowances_used.add((target, dep))
                    else:
                        problems.append(f"{target} ({mine}) depends on {dep} ({their}), which the build adds later")

    for target, library in never:
        if target not in declared:
            problems.append(f"never {target} {library}: {target} is not a CMake target of this build")
            continue
        targets = [t for _, name, t in LIBRARIES if name == library]
        if not targets:
            problems.append(f"never {target} {library}: no such library in LIBRARIES")
            continue
        # Every target and library TARGET links, through every target it links.
        seen, path_to, stack = set(), {target: [target]}, [target]
        while stack:
            current = stack.pop()
            for dep in declared.get(current, ([], set()))[0]:
                if dep in seen:
                    continue
                seen.add(dep)
                path_to[dep] = path_to[current] + [dep]
                stack.append(dep)
        for dep in sorted(seen):
            if dep in targets[0]:
                problems.append(f"{target} links {library}, which it must never: {' -> '.join(path_to[dep])}")

    for target, what in sorted(allowed - allowances_used):
        problems.append(f"allow {target} {what}: nothing needs it any more (remove the row)")

    problems += render_core_problems()
    problems += shared_object_problems()
    problems += process_wide_problems()
    problems += downcast_problems(files)
    problems += public_dependency_problems(owner, declared, public)

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"{len(owner)} files of {len(declared)} targets checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
