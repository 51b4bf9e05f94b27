/*
 * Turns a script or function body into a checked list of lines before anything runs.
 * ReadScriptLine, HasTextAfterCarriageReturn, StripComment and TrimmedLine prepare each physical
 * line. LoadScript then sorts the line into an include, a brace, a flow statement, a semicolon
 * statement or an if/while condition. Includes must come first and go through
 * ProcessIncludeStatement, which resolves the name in the handle's Includes folder and hands the
 * file to scan_included_file once per load. Every statement is validated by running it in check
 * mode against a private variable list whose scopes follow the brace depth, and the first failure
 * stops the load with the file and line in the error.
 */
#include "Ostravo/ProfileStorage.h"
#include "Ostravo/TextFormat.h"
#include "app/PlexorinApp.h"
#include "platform/Files.h"
#include "script/ParseHelpers.h"
#include "script/Script.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace script_parse;

// Tells a statement from an if or while condition; the line is already trimmed, so a trailing
// blank cannot hide the semicolon.
bool EndsWithSemicolon(const std::string &s)
{
    return !s.empty() && s.back() == ';';
}

// Only A to Z are folded, so every other byte must match exactly, and strings of different lengths
// never match.
bool EqualsIgnoringAsciiCase(const std::string &a, const std::string &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

bool ReadScriptLine(FILE *file, std::string &line)
{
    line.clear();
    // A script saved by a Windows editor may begin with a byte-order mark: the first line is read
    // without it.
    const bool first = std::ftell(file) == 0;
    int c = 0;
    bool any = false;
    // Reads byte by byte up to LF or the end of the file. An empty line in mid-file still returns
    // true with empty text, because its LF sets any; only a read that gets no byte at all returns
    // false.
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!any)
        return false;
    if (first && Ostravo::StartsWithUtf8Bom(line))
        line.erase(0, Ostravo::kUtf8Bom.size());
    // Only one CR directly before the LF is removed; any other CR stays in the text for
    // HasTextAfterCarriageReturn to find.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The text ends at a NUL byte, as it would for the C string functions the lines pass through.
    const size_t nul = line.find('\0');
    if (nul != std::string::npos)
        line.resize(nul);
    return true;
}

bool HasTextAfterCarriageReturn(const std::string &line)
{
    // For example "a;\rb;" is refused, while "a;\r " has only a blank after the CR and passes.
    const size_t cr = line.find('\r');
    return cr != std::string::npos && line.find_first_not_of(" \t\r", cr) != std::string::npos;
}

// Each double quote toggles the quoted state and no escape exists, so in print("a//b"); // note
// only the second // starts the comment.
void StripComment(std::string &line)
{
    bool quoted = false;
    // The loop stops one byte before the end because a comment needs two slashes; a lone final
    // slash is kept.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && line[i] == '/' && line[i + 1] == '/') {
            line.resize(i);
            return;
        }
    }
}

std::string TrimmedLine(const std::string &line)
{
    // Text after the first CR is dropped here, which is why LoadScript refuses such lines before
    // trimming. Example: "\t x = 1; " becomes "x = 1;".
    size_t end = line.find_first_of("\r\n");
    if (end == std::string::npos)
        end = line.size();
    size_t begin = 0;
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return line.substr(begin, end - begin);
}

std::string IncludesFolder(int handle)
{
    EString folder;
    // Only SCRIPT_HANDLE_CUSTOMER_UI uses its own folder; every other handle reads includes from
    // the data folder.
    if (handle == SCRIPT_HANDLE_CUSTOMER_UI)
        folder.JoinPath(theApp.m_customer_ui_directory.c_str(), "Includes");
    else
        folder.JoinPath(theApp.m_data_directory.c_str(), "Includes");
    return folder.c_str();
}

bool ParseFunctionCall(const std::string &line, std::string &name, std::string &arguments)
{
    size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    if (p >= line.size() || !IsNameStart(line[p]))
        return false;
    const size_t start = p;
    while (p < line.size() && IsNameChar(line[p]))
        ++p;
    const size_t end = p;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    if (p >= line.size() || line[p] != '(')
        return false;
    name = line.substr(start, end - start);
    // The arguments keep the opening parenthesis and everything after it, including the semicolon:
    // "  Wait (100);" gives the name Wait and the arguments "(100);".
    arguments = line.substr(p);
    return true;
}

bool ProcessIncludeStatement(Script &instance, const std::string &line, EString &error)
{
    // The caller only passes lines that begin with "#include ", so the scan starts after those
    // nine characters and skips any further blanks before the quote.
    size_t p = std::strlen("#include ");
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    if (p >= line.size() || line[p] != '"') {
        SetError(error, "Expected \" after #include ");
        return false;
    }
    const size_t close = line.find('"', p + 1);
    if (close == std::string::npos) {
        SetError(error, "Did not find terminating \" after #include \"");
        return false;
    }
    // The name is everything between the first quote and the next one, with no escapes: #include
    // "Pumps.inc" gives Pumps.inc.
    const std::string fileName = line.substr(p + 1, close - p - 1);
    const std::string folder = IncludesFolder(instance.m_handle);
    EString joined;
    joined.JoinPath(folder.c_str(), fileName.c_str());
    std::string path = platform::NormalizePath(joined.c_str());
    // An empty name is never looked up and ends in the does-not-exist message.
    if (fileName.empty() || !platform::FileExists(path)) {
        // Include names were written for a file system that ignores letter case.
        const std::string found =
            fileName.empty() ? std::string()
                             : platform::FindFileIgnoringCase(folder, platform::NormalizePath(fileName));
        if (!found.empty())
            path = found;
        if (fileName.empty() || !platform::FileExists(path)) {
            // Something else at that name (a FIFO, a folder, a link to a device) is named for what
            // it is.
            const std::string kind = fileName.empty() ? std::string() : platform::NotAFileKind(path);
            // A dangling link is reported as a missing file rather than by its kind.
            if (!kind.empty() && kind != "a symbolic link to nothing")
                SetError(error,
                         FormatText("Included file %s is %s, not a file", fileName.c_str(), kind.c_str()));
            else
                SetError(error, FormatText("Included file %s does not exist.", fileName.c_str()));
            return false;
        }
    }
    // Duplicates are checked case-blind and only after the file was found, so "Pumps.inc" and
    // "PUMPS.INC" are scanned once; a repeat is accepted without a message.
    for (const std::string &done : instance.m_included_files) {
        if (EqualsIgnoringAsciiCase(done, fileName))
            return true;
    }
    if (!scan_included_file(instance, path.c_str(), error))
        return false;
    // The name is recorded only after its scan succeeds, so a failed include leaves no entry.
    instance.m_included_files.push_back(fileName);
    return true;
}

bool LoadScript(CodeUnit &unit, Script &instance, FILE *file, const char *path, int32_t startLine,
                EString &error, bool functionBody)
{
    unit.m_lines.clear();
    unit.m_blocks.clear();
    VariableList variables;
    const long start = static_cast<long>(startLine);
    // A function body starts with its parameters declared, so its statements can use them. Pairs
    // are taken only while both the name list and the type list have an entry, and a clashing name
    // fails at line start.
    if (functionBody) {
        for (size_t i = 0; i < unit.m_param_names.size() && i < unit.m_param_types.size(); ++i) {
            Variable parameter;
            parameter.type = unit.m_param_types[i];
            parameter.name.Assign(unit.m_param_names[i].c_str());
            EString message;
            if (!AddVariable(variables, parameter, message)) {
                SetError(error, FormatText("%s at line %ld : %s", path, start, message.c_str()));
                return false;
            }
        }
    }

    int depth = 0;
    bool codeSeen = false;
    bool pending = false;
    int pendingKind = -1;
    // Counts every physical line, blank and comment lines included, so the messages match an
    // editor's line numbers.
    long lineNumber = start;
    std::string raw;
    while (ReadScriptLine(file, raw)) {
        ++lineNumber;
        // Measured before the comment is stripped, but refused below only once the line turns out
        // to hold code, so a long comment or blank line passes.
        const bool tooLong = raw.size() > kMaxScriptLineLength;
        if (HasTextAfterCarriageReturn(raw)) {
            SetError(error, FormatText("%s at line %ld : text follows a carriage return; lines must end with "
                                       "CR LF or LF.",
                                       path, lineNumber));
            return false;
        }
        StripComment(raw);
        const std::string line = TrimmedLine(raw);
        if (line.empty())
            continue;
        if (tooLong) {
            SetError(error, FormatText("%s at line %ld : line is longer than %ld characters.", path,
                                       lineNumber, static_cast<long>(kMaxScriptLineLength)));
            return false;
        }
        // Tested on the trimmed line, so an indented include is accepted; "#include" followed by a
        // tab is not seen as an include.
        if (line.compare(0, 9, "#include ") == 0) {
            if (codeSeen) {
                SetError(error, FormatText("%s at line %ld, include statements must precede any code.", path,
                                           lineNumber));
                return false;
            }
            EString message;
            if (!ProcessIncludeStatement(instance, line, message)) {
                SetError(error, FormatText("%s at line %ld : %s.", path, lineNumber, message.c_str()));
                return false;
            }
            continue;
        }
        // Any accepted code line, including a brace, closes the include section for the rest of
        // this file.
        codeSeen = true;
        // A condition line must be followed directly by a "{" line. Its block records the brace's
        // line and the kind the condition reported, which break and continue look for.
        if (pending) {
            if (!IsBlockBegin(line.c_str())) {
                SetError(error,
                         FormatText("%s at line %ld expected new code block beginning {", path, lineNumber));
                return false;
            }
            ++depth;
            unit.m_lines.push_back(raw);
            unit.m_blocks.push_back({static_cast<int>(lineNumber), pendingKind});
            pending = false;
            continue;
        }
        // A "}" at depth zero ends a function body and is an error in a main body. Otherwise the
        // variables of the current depth are dropped before the depth goes down, so they are out
        // of scope after the brace.
        if (IsBlockEnd(line.c_str())) {
            if (depth == 0) {
                if (functionBody)
                    return true;
                SetError(error, FormatText("%s at line %ld unexpected code block end }", path, lineNumber));
                return false;
            }
            DropBlockVariables(variables, depth);
            --depth;
            unit.m_lines.push_back(raw);
            if (!unit.m_blocks.empty())
                unit.m_blocks.pop_back();
            continue;
        }
        // A return is stored as it stands, with no check at load time.
        if (IsReturnStatement(line.c_str())) {
            unit.m_lines.push_back(raw);
            continue;
        }
        const bool isContinue = IsContinueStatement(line.c_str());
        if (isContinue || IsBreakStatement(line.c_str())) {
            // Any enclosing while counts, however many if blocks lie in between; a function body's
            // stack holds only its own blocks, since the unit's blocks were cleared at the start.
            const bool inWhile = std::any_of(unit.m_blocks.begin(), unit.m_blocks.end(),
                                             [](const CodeBlock &b) { return b.kind == 1; });
            if (!inWhile) {
                SetError(error,
                         FormatText(isContinue
                                        ? "%s at line %ld invalid continue statement, not inside a while loop"
                                        : "%s at line %ld invalid break statement, not inside a while loop",
                                    path, lineNumber));
                return false;
            }
            unit.m_lines.push_back(raw);
            continue;
        }
        if (EndsWithSemicolon(line)) {
            std::string statement = line;
            int type = 0;
            size_t target = 0;
            EString message;
            // Each statement is run once in check mode against the load's variables: a declaration
            // adds its variable at the current depth for later lines, and an assignment is checked
            // against its declared target.
            if (ParseTypeKeyword(statement, type)) {
                if (!ExecuteDeclaration(statement, type, variables, depth, message)) {
                    SetError(error,
                             FormatText("%s invalid line %ld : %s", path, lineNumber, message.c_str()));
                    return false;
                }
            } else if (IsAssignmentStatement(statement, variables, target)) {
                if (!ExecuteAssignment(statement.c_str(), target, variables, message, true, true)) {
                    SetError(error,
                             FormatText("%s invalid line %ld : %s", path, lineNumber, message.c_str()));
                    return false;
                }
            } else {
                std::string name;
                std::string arguments;
                if (!ParseFunctionCall(line, name, arguments)) {
                    SetError(
                        error,
                        FormatText(
                            "%s invalid line %ld does not begin with valid variable name or function name",
                            path, lineNumber));
                    return false;
                }
                // Built-in commands are looked up before user functions, so a user function named
                // like a command is not reached from here.
                const int entry = FindCommandId(name.c_str());
                int function = -1;
                if (entry >= 0) {
                    const int id = CommandTable()[static_cast<size_t>(entry)].id;
                    if (!instance.CallBuiltInFunction(id, arguments.c_str(), variables, true, message)) {
                        SetError(error, FormatText("%s at line %ld : %s", path, lineNumber, message.c_str()));
                        return false;
                    }
                } else if (!instance.FindUserFunction(name.c_str(), function)) {
                    SetError(error, FormatText("%s invalid line %ld no such function: %s", path, lineNumber,
                                               name.c_str()));
                    return false;
                } else if (!load_function(instance, function, arguments.c_str(), variables, message)) {
                    SetError(error, FormatText("%s at line %ld : %s", path, lineNumber, message.c_str()));
                    return false;
                }
            }
            unit.m_lines.push_back(raw);
            continue;
        }
        bool value = false;
        int kind = -1;
        // Anything left must parse as a condition; only its kind is kept, for the block that must
        // follow.
        if (!EvaluateCondition(line.c_str(), variables, value, kind)) {
            SetError(
                error,
                FormatText("%s at line %ld does not end with ; and is not valid if() or while() statement.",
                           path, lineNumber));
            return false;
        }
        unit.m_lines.push_back(raw);
        pending = true;
        pendingKind = kind;
    }
    // Only a main body is refused for blocks left open at the end of the file.
    if (!functionBody && !unit.m_blocks.empty()) {
        SetError(error,
                 FormatText("Did not close out all code blocks before the end of the script file: %s", path));
        return false;
    }
    return true;
}
