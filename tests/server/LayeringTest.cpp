#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/Layering.h"
#include "support/CTempFolder.h"

namespace {

namespace fs = std::filesystem;

bool Allowed(const std::string& from, const std::string& to)
{
    if (from == to)
        return true;
    for (const CLayerRule& rule : kServerLayers) {
        if (rule.folder != from)
            continue;
        std::istringstream words{std::string(rule.mayInclude)};
        for (std::string word; words >> word;)
            if (word == to)
                return true;
        return false;
    }
    return false;
}

// Every include under root/server that its folder's rule does not allow, as
// "file:line: include".
std::vector<std::string> LayerFaults(const fs::path& root)
{
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]*)\")");
    std::vector<std::string> faults;
    const fs::path server = root / "server";
    for (const auto& entry : fs::recursive_directory_iterator(server)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
            continue;
        const fs::path relative = fs::relative(entry.path(), server);
        const std::string from = relative.has_parent_path() ? relative.begin()->string() : "";
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, include))
                continue;
            const std::string target = m[1];
            bool ok = false;
            if (target.rfind("platform/", 0) == 0) {
                ok = true;
            } else if (target.rfind("server/", 0) == 0) {
                const std::string rest = target.substr(7);
                const std::size_t slash = rest.find('/');
                ok = slash == std::string::npos ? rest == "Layering.h" && from.empty()
                                                : Allowed(from, rest.substr(0, slash));
            }
            // Anything else (shell/, utility/, tests/, a path relative to the file)
            // hides where the dependency goes.
            if (!ok)
                faults.push_back("server/" + relative.string() + ":" + std::to_string(number) + ": " + target);
        }
    }
    return faults;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(Layering, ServerFoldersIncludeOnlyWhatTheirLayerMay)
{
    const std::vector<std::string> faults = LayerFaults(KVT_SOURCE_DIR);
    std::string all;
    for (const std::string& fault : faults)
        all += fault + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

TEST(Layering, EveryServerFolderHasARule)
{
    for (const auto& entry : fs::directory_iterator(fs::path(KVT_SOURCE_DIR) / "server")) {
        if (!entry.is_directory())
            continue;
        const std::string name = entry.path().filename().string();
        bool found = false;
        for (const CLayerRule& rule : kServerLayers)
            found = found || rule.folder == name;
        EXPECT_TRUE(found) << "server/" << name << " has no layer rule";
    }
}

TEST(Layering, FindsIncludesAgainstTheRules)
{
    struct Case {
        const char* file;
        const char* text;
        bool fault;
    } const cases[] = {
        {"net/A.cpp", "#include \"server/host/CRezarProcessor.h\"\n", true},
        {"queue/A.h", "  #  include \"server/reversal/CReversalWorker.h\"\n", true},
        {"log/A.cpp", "#include \"server/common/CommonText.h\"\n", true},
        {"host/A.cpp", "#include \"shell/CKVTView.h\"\n", true},
        {"common/A.cpp", "#include \"CommonText.h\"\n", true},
        {"reversal/A.cpp", "#include \"utility/qvString.h\"\n", true},
        {"host/A.cpp", "#include \"server/reversal/CReversalWorker.h\"\n#include \"platform/Event.h\"\n", false},
        {"net/A.cpp", "#include \"server/net/CTlsChannel.h\"\n#include <openssl/ssl.h>\n", false},
        {"clients/A.cpp", "// #include \"shell/x.h\" is not an include\n", false},
    };
    for (const Case& c : cases) {
        CTempFolder root;
        WriteFile(fs::path(root.Path()) / "server" / c.file, c.text);
        EXPECT_EQ(!LayerFaults(root.Path()).empty(), c.fault) << c.file << ": " << c.text;
    }
}
