#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/Layering.h"
#include "support/CTempFolder.h"

namespace {

namespace fs = std::filesystem;

// The product's top folders the table speaks of.
const char* const kTopFolders[] = {"platform", "utility", "server", "shell"};

// An editable copy of the constant tables. A default-constructed one holds the real rules, so a
// test can change a rule without affecting another test.
struct CTable {
    std::vector<CLayerRule> rules{kLayers.begin(), kLayers.end()};
    std::vector<CLayerException> exceptions{kLayerExceptions.begin(), kLayerExceptions.end()};
};

// Splits at white space, so an empty mayInclude gives no words and allows no other folder.
std::vector<std::string> Words(std::string_view text)
{
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The ruled folder a path lies in: the longest rule folder its folder starts with, ""
// for none.
std::string FolderOf(const CTable& table, const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().generic_string();
    std::string best;
    for (const CLayerRule& rule : table.rules) {
        const std::string name(rule.folder);
        // The added "/" makes the match end at a folder boundary: "server/network" does not fall
        // under "server/net". The longest name wins, so "shell/ui/A.cpp" gets "shell/ui" although
        // "shell" matches too.
        if ((folder == name || folder.rfind(name + "/", 0) == 0) && name.size() > best.size())
            best = name;
    }
    return best;
}

// A folder may include itself, then an exception for this exact file counts, then the rule of the
// including folder. A folder without a rule gets false.
bool Allowed(const CTable& table, const std::string& file, const std::string& from, const std::string& to)
{
    if (from == to)
        return true;
    for (const CLayerException& e : table.exceptions)
        if (e.file == file && e.mayInclude == to)
            return true;
    for (const CLayerRule& rule : table.rules)
        if (rule.folder == from) {
            for (const std::string& word : Words(rule.mayInclude))
                if (word == to)
                    return true;
        }
    return false;
}

// A Qt header: <QWidget>, <QtCore/QString>, <qglobal.h>.
bool IsQtHeader(const std::string& header)
{
    // The first alternative is anchored only at the start, so "QtCore/QString" matches by its
    // "Qt". The second needs the ".h", which keeps the standard <queue> out.
    static const std::regex qt(R"(^(Q[A-Za-z]|q[a-z0-9_]+\.h$))");
    return std::regex_search(header, qt);
}

// Every include under the product's folders in root that the table does not allow, as
// "file:line: include".
std::vector<std::string> LayerFaults(const fs::path& root, const CTable& table = {})
{
    // Group 1 is the opening bracket or quote and group 2 the target. The anchor at the line start
    // skips an include behind "//", while blanks around the "#" are accepted.
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]*)[>"])");
    std::vector<std::string> faults;
    for (const char* top : kTopFolders) {
        // The small trees the tests build have just the one top folder their file needs.
        if (!fs::exists(root / top))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            // Relative to root and with forward slashes, the path has the same form as the rule
            // folders and the quoted targets.
            const std::string file = fs::relative(entry.path(), root).generic_string();
            const std::string from = FolderOf(table, file);
            std::ifstream in(entry.path());
            int number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include))
                    continue;
                const std::string target = m[2];
                bool ok;
                if (m[1] == "<") {
                    // Angle brackets are judged for Qt alone, so <openssl/ssl.h> passes from any
                    // folder.
                    ok = !IsQtHeader(target) || from == "shell/ui";
                } else {
                    // A path relative to the file, or into tests/ or bench/, hides where
                    // the dependency goes.
                    const std::string to = FolderOf(table, target);
                    // "CommonText.h" has no folder part and "tests/support/CTestLane.h" lies under
                    // no rule, so both give an empty to and count as faults. The check for empty
                    // must come before Allowed, where two empty names would pass as the same
                    // folder.
                    ok = !from.empty() && !to.empty() && Allowed(table, file, from, to);
                }
                if (!ok)
                    faults.push_back(file + ":" + std::to_string(number) + ": " + target);
            }
        }
    }
    return faults;
}

// A cycle among the folders the rules let include each other, as "a -> b -> a"; empty
// when there is none. The exceptions stay out: each is one file's, named with its reason.
std::string CycleIn(const CTable& table)
{
    std::map<std::string, std::vector<std::string>> edges;
    for (const CLayerRule& rule : table.rules)
        edges[std::string(rule.folder)] = Words(rule.mayInclude);
    std::map<std::string, int> state;   // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        // The recursion may add entries to edges through operator[]. std::map keeps references to
        // existing elements valid, so this loop's list survives that.
        for (const std::string& next : edges[folder]) {
            if (!found.empty())
                break;
            // Meeting a folder that is still on the path closes a cycle. With the path platform,
            // server/common and next being platform, the text becomes "platform -> server/common
            // -> platform"; folders on the path before next are left out.
            if (state[next] == 1) {
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
                    found += *it + " -> ";
                found += next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        // A finished folder led to no cycle, or found is already set, so it need not be entered
        // again.
        state[folder] = 2;
    };
    // Each rule is tried as a start, since one folder need not reach all the others.
    for (const CLayerRule& rule : table.rules)
        if (found.empty() && state[std::string(rule.folder)] == 0)
            visit(std::string(rule.folder));
    return found;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // An ofstream does not create missing folders. The temporary stream closes at the end of its
    // statement, so the text is written before LayerFaults reads it.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(Layering, ProductFoldersIncludeOnlyWhatTheirLayerMay)
{
    // The faults are joined into one message, so a single run shows all of them.
    const std::vector<std::string> faults = LayerFaults(KVT_SOURCE_DIR);
    std::string all;
    for (const std::string& fault : faults)
        all += fault + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

TEST(Layering, RulesFormNoCycleAndEachExceptionIsInUse)
{
    EXPECT_EQ(CycleIn({}), "");
    for (const CLayerException& e : kLayerExceptions) {
        EXPECT_FALSE(e.reason.empty()) << e.file;
        // An exception nobody needs any more would only widen the table.
        std::ifstream in(fs::path(KVT_SOURCE_DIR) / e.file);
        // A file that can't be opened gives an empty text, so an exception for a file since moved
        // or deleted fails the search below.
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(text.find("#include \"" + std::string(e.mayInclude) + "/"), std::string::npos)
            << e.file << " no longer includes " << e.mayInclude;
    }
}

TEST(Layering, EveryProductFolderHasARule)
{
    const CTable table;
    for (const char* top : kTopFolders)
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(KVT_SOURCE_DIR) / top)) {
            if (!entry.is_directory())
                continue;
            const std::string name = fs::relative(entry.path(), KVT_SOURCE_DIR).generic_string();
            bool found = false;
            // Compares the whole name instead of using FolderOf, so a new subfolder can't pass on
            // its parent's rule.
            for (const CLayerRule& rule : table.rules)
                found = found || rule.folder == name;
            EXPECT_TRUE(found) << name << " has no layer rule";
        }
}

TEST(Layering, FindsIncludesAgainstTheRules)
{
    struct Case {
        const char* file;
        const char* text;
        bool fault;
    } const cases[] = {
        {"server/net/A.cpp", "#include \"server/host/CRezarProcessor.h\"\n", true},
        {"server/queue/A.h", "  #  include \"server/reversal/CReversalWorker.h\"\n", true},
        {"server/log/A.cpp", "#include \"server/common/CommonText.h\"\n", true},
        {"server/host/A.cpp", "#include \"shell/CKVTView.h\"\n", true},
        {"server/common/A.cpp", "#include \"CommonText.h\"\n", true},
        {"server/reversal/A.cpp", "#include \"utility/qvString.h\"\n", true},
        {"server/clients/A.cpp", "#include \"tests/support/CTestLane.h\"\n", true},
        {"platform/A.cpp", "#include \"server/common/ShutdownEvent.h\"\n", true},
        {"platform/A.cpp", "#include \"utility/qvString.h\"\n", true},
        {"utility/A.cpp", "#include \"server/log/CTrafficLog.h\"\n", true},
        {"utility/A.cpp", "#include \"shell/CServerApp.h\"\n", true},
        {"shell/A.cpp", "#include \"shell/ui/CMainFrame.h\"\n", true},
        {"shell/ui/A.cpp", "#include \"server/config/CProtectedStore.h\"\n", true},
        {"shell/ui/A.cpp", "#include \"server/clients/CClientTcpServer.h\"\n", true},
        {"shell/CKVTView.cpp", "#include <QTimer>\n", true},
        {"shell/A.h", "#include <QtCore/QString>\n", true},
        {"shell/A.h", "#include <qglobal.h>\n", true},
        {"server/log/A.cpp", "#include <QString>\n", true},
        {"utility/A.cpp", "#include <QDir>\n", true},
        {"server/host/A.cpp", "#include \"server/reversal/CReversalWorker.h\"\n#include \"platform/Event.h\"\n", false},
        {"server/net/A.cpp", "#include \"server/net/CTlsChannel.h\"\n#include <openssl/ssl.h>\n", false},
        {"server/clients/A.cpp", "// #include \"shell/x.h\" is not an include\n", false},
        {"utility/A.cpp", "#include \"platform/Files.h\"\n#include <queue>\n", false},
        {"shell/A.cpp", "#include \"server/host/CRezarProcessor.h\"\n#include \"utility/qvString.h\"\n", false},
        {"shell/ui/A.cpp", "#include <QWidget>\n#include \"shell/CKVTView.h\"\n", false},
        {"shell/main.cpp", "#include \"shell/ui/RunServerApplication.h\"\n", false},
    };
    for (const Case& c : cases) {
        CTempFolder root;
        WriteFile(fs::path(root.Path()) / c.file, c.text);
        EXPECT_EQ(!LayerFaults(root.Path()).empty(), c.fault) << c.file << ": " << c.text;
    }
}

TEST(Layering, FindsACycleAddedToTheRules)
{
    // Each row replaces what one folder may include, and the unchanged rules supply the rest of
    // the cycle. For server/net the new entry is server/engine, and the way back through
    // server/config is already in the table.
    struct Case {
        const char* folder;
        const char* mayInclude;
        const char* cycle;
    } const cases[] = {
        // The two cycles the table once had.
        {"server/crypto", "platform server/common server/config server/log",
         "server/crypto -> server/config -> server/crypto"},
        {"server/net", "platform server/common server/engine server/log",
         "server/net -> server/engine -> server/config -> server/net"},
        {"platform", "server/common", "platform -> server/common -> platform"},
        {"shell", "platform shell/ui", "shell -> shell/ui -> shell"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so that the cycle found stems from this row's change alone.
        CTable table;
        for (CLayerRule& rule : table.rules)
            if (rule.folder == c.folder)
                rule.mayInclude = c.mayInclude;
        const std::string cycle = CycleIn(table);
        // The search may enter the cycle anywhere; every step of it must be there.
        EXPECT_FALSE(cycle.empty()) << c.folder << " may include " << c.mayInclude;
        // Turning the arrows into blanks lets Words return the folder names, which are then looked
        // for one by one.
        for (const std::string& step : Words(std::regex_replace(std::string(c.cycle), std::regex(" -> "), " ")))
            EXPECT_NE(cycle.find(step), std::string::npos) << cycle << " misses " << step;
    }
}
