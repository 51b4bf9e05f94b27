// Screen and waiting commands of the operator screen: each shows its screen and holds the script
// until the operator event is raised; the countdown and the pump watch raise it too.
#include "operator/CustomerUICommands.h"

#include "Ostravo/TextFormat.h"
#include "operator/CustomerUI.h"
#include "script/Arguments.h"
#include "script/CommandTable.h"
#include "script/ParseHelpers.h"
#include "script/Script.h"

#include <chrono>
#include <cmath>
#include <string>

namespace {

using script_parse::SetError;

// The operator event is only ever released by the screen (or the program's exit); a wait has no
// time-out of its own.
constexpr std::chrono::hours kWaitForever{24 * 365};

// The short local names bind to the frame functions defined further down, so every handler in this
// file passes the same handle check and argument start.
constexpr auto StartFrame = StartCustomerUIFrame;
constexpr auto StartEmptyFrame = StartEmptyCustomerUIFrame;

// Builds the handler for one screen that waits for the operator. The lambda keeps name and state
// by value, so name must point to storage that outlives the registration, as the string literals
// in RegisterCustomerUICommands do.
CommandHandler WaitingCommand(const char *name, int32_t state)
{
    return [name, state](Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                         EString &error) {
        ArgumentReader args(arguments, variables, error);
        Variable *result = nullptr;
        // The only argument is one TEXT result variable; a parse failure ends the command before
        // anything is shown.
        if (!StartFrame(instance, name, args) || !args.TextResult(result))
            return false;
        // The check pass only parses: the screen is never changed and the script is never held
        // while it is being checked.
        if (checkOnly)
            return true;
        // name + 8 skips the "Script::" prefix, so the message names the bare command; 1 is the
        // position of the result argument.
        if (!CheckResultVariable(name + 8, 1, result, error))
            return false;
        // Blocks this script thread until the operator event. The event's text becomes the
        // variable's value, or "" when the program exits.
        const std::string text = ShowCustomerUIStateAndWait(state);
        result->text.Assign(text.c_str());
        return true;
    };
}

// Arguments are the seconds, as a double, and an INT flag that reaches StartCountdown as countDown
// != 0.
bool SetTimer(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
              EString &error)
{
    ArgumentReader args(arguments, variables, error);
    double seconds = 0.0;
    int32_t countDown = 0;
    if (!StartFrame(instance, "Script::CustomerUI_SetTimer", args) || !args.Double(seconds) ||
        !args.Int(countDown))
        return false;
    if (checkOnly)
        return true;
    // The running countdown is killed before the range check, so a rejected number still leaves no
    // countdown running.
    theCustomerUI().KillTimer(CUI_TIMER_COUNTDOWN);
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // too.
    if (!(seconds >= 0.0 && seconds <= 86400.0)) {
        SetError(error,
                 FormatText("Invalid number of seconds: %4.2lf : must be between 0 and 86400 (one day).",
                            seconds));
        return false;
    }
    // Rounds to the nearest millisecond: 1.2345 s gives floor(1234.5 + 0.5) = 1235 ms. The 86400 s
    // ceiling gives 86,400,000 ms, which fits in uint32_t.
    const auto durationMs = static_cast<uint32_t>(std::floor(seconds * 1000.0 + 0.5));
    theCustomerUI().StartCountdown(durationMs, countDown != 0);
    return true;
}

// Takes no arguments; the empty frame rejects anything between the parentheses.
bool StopTimer(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
               EString &error)
{
    ArgumentReader args(arguments, variables, error);
    if (!StartEmptyFrame(instance, "Script::CustomerUI_StopTimer", args))
        return false;
    if (!checkOnly)
        theCustomerUI().StopCountdown();
    return true;
}

// Uses the same empty frame as StopTimer and resumes the countdown through ContinueCountdown.
bool ContinueTimer(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                   EString &error)
{
    ArgumentReader args(arguments, variables, error);
    if (!StartEmptyFrame(instance, "Script::CustomerUI_ContinueTimer", args))
        return false;
    if (!checkOnly)
        theCustomerUI().ContinueCountdown();
    return true;
}

// Two INT result variables, at argument positions 1 and 2, receive the remaining and elapsed
// values that CountdownInfo reports.
bool GetTimerInfo(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                  EString &error)
{
    ArgumentReader args(arguments, variables, error);
    Variable *remainingVar = nullptr;
    Variable *elapsedVar = nullptr;
    if (!StartFrame(instance, "Script::CustomerUI_GetTimerInfo", args) || !args.IntResult(remainingVar) ||
        !args.IntResult(elapsedVar))
        return false;
    if (checkOnly)
        return true;
    if (!CheckResultVariable("CustomerUI_GetTimerInfo", 1, remainingVar, error) ||
        !CheckResultVariable("CustomerUI_GetTimerInfo", 2, elapsedVar, error))
        return false;
    int32_t remaining = 0;
    int32_t elapsed = 0;
    theCustomerUI().CountdownInfo(remaining, elapsed);
    // A result variable of another type is left unchanged and raises no error.
    if (remainingVar->type == kVariableInt)
        remainingVar->integer = remaining;
    if (elapsedVar->type == kVariableInt)
        elapsedVar->integer = elapsed;
    return true;
}

// Passes the pump number and timeout to the screen, whose watch raises the operator event. If the
// screen refuses, its message becomes the command's error.
bool TriggerEventWhenPumpStopsMoving(Script &instance, const char *arguments, VariableList &variables,
                                     bool checkOnly, EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t pump = 0;
    int32_t timeout = 0;
    if (!StartFrame(instance, "Script::CustomerUI_TriggerEventWhenPumpStopsMoving", args) ||
        !args.Int(pump) || !args.Int(timeout))
        return false;
    if (checkOnly)
        return true;
    std::string message;
    if (!theCustomerUI().TriggerEventWhenPumpStopsMoving(pump, timeout, message)) {
        SetError(error, message);
        return false;
    }
    return true;
}

// A command whose one STRING argument becomes a text of the screen.
CommandHandler TextCommand(const char *name, std::string CustomerUIData::*member)
{
    // member points to one std::string field of CustomerUIData, so this one factory serves the
    // title, the selection title and both button texts.
    return [name, member](Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                          EString &error) {
        ArgumentReader args(arguments, variables, error);
        EString text;
        if (!StartFrame(instance, name, args) || !args.Text(text))
            return false;
        if (!checkOnly) {
            // The text is copied into a std::string first, because the Edit callback captures by
            // reference and assigns the copy through d.*member.
            const std::string value = text.c_str();
            theCustomerUI().Edit([&](CustomerUIData &d) { d.*member = value; });
        }
        return true;
    };
}

// Sets one of six numbered text lines; the index is 1-based.
bool SetTextLine(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                 EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t index = 0;
    EString text;
    if (!StartFrame(instance, "Script::CustomerUI_SetTextLine", args) || !args.Int(index) || !args.Text(text))
        return false;
    // An index outside 1..6 is ignored and the command still succeeds.
    if (checkOnly || index < 1 || index > 6)
        return true;
    const std::string value = text.c_str();
    theCustomerUI().Edit([&](CustomerUIData &d) {
        if (d.textLines.size() < static_cast<size_t>(index))
            d.textLines.resize(index);
        d.textLines[index - 1] = value;
    });
    return true;
}

bool SetErrorMessage(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                     EString &error)
{
    ArgumentReader args(arguments, variables, error);
    EString text;
    if (!StartFrame(instance, "Script::CustomerUI_SetErrorMessage", args) || !args.Text(text))
        return false;
    // The seconds are optional: missing or unreadable gives 10.
    int32_t seconds = 10;
    args.OptionalInt(seconds);
    // The message is queued rather than shown at once; the text and seconds go to QueueMessage.
    if (!checkOnly)
        theCustomerUI().QueueMessage(text.c_str(), seconds);
    return true;
}

// Arguments in order are index, label, value and width. Index 1..6 maps to input slot 0..5.
bool SetInput(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
              EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t index = 0;
    int32_t width = 0;
    EString label;
    EString value;
    if (!StartFrame(instance, "Script::CustomerUI_SetInput", args) || !args.Int(index) || !args.Text(label) ||
        !args.Text(value) || !args.Int(width))
        return false;
    // An out-of-range index is skipped silently, as in SetTextLine.
    if (!checkOnly && index >= 1 && index <= 6)
        theCustomerUI().SetInput(index - 1, label.c_str(), value.c_str(), width);
    return true;
}

bool SetInputFilename(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                      EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t width = 0;
    EString label;
    EString value;
    if (!StartFrame(instance, "Script::CustomerUI_SetInputFilename", args) || !args.Text(label) ||
        !args.Text(value) || !args.Int(width))
        return false;
    // Always writes slot 0, the same slot that SetInput fills for index 1, so the two overwrite
    // each other.
    if (!checkOnly)
        theCustomerUI().SetInput(0, label.c_str(), value.c_str(), width);
    return true;
}

// Arguments are index, label and mark. The index maps from 1..6 to slots 0..5, and the mark is
// passed on as the int that was read.
bool SetCheckboxInput(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                      EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t index = 0;
    int32_t mark = 0;
    EString label;
    if (!StartFrame(instance, "Script::CustomerUI_SetCheckboxInput", args) || !args.Int(index) ||
        !args.Text(label) || !args.Int(mark))
        return false;
    if (!checkOnly && index >= 1 && index <= 6)
        theCustomerUI().SetCheckboxInput(index - 1, label.c_str(), mark);
    return true;
}

// Reads back the edit field with the given 1-based index into a TEXT result at argument position
// 2.
bool GetTextEditFieldContents(Script &instance, const char *arguments, VariableList &variables,
                              bool checkOnly, EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t index = 0;
    Variable *result = nullptr;
    if (!StartFrame(instance, "Script::CustomerUI_GetTextEditFieldContents", args) || !args.Int(index) ||
        !args.TextResult(result))
        return false;
    if (checkOnly)
        return true;
    // The range is checked only on the run pass, so the check pass accepts any index.
    if (index < 1 || index > 6) {
        SetError(error, FormatText("Invalid edit field index %ld", static_cast<long>(index) - 1));
        return false;
    }
    if (!CheckResultVariable("CustomerUI_GetTextEditFieldContents", 2, result, error))
        return false;
    // What the operator typed, without the blanks and tabs around it, as the tool windows read a
    // typed folder: a pasted path often brings some, and no folder, file or name the screens ask for
    // begins or ends with one.
    EString typed(theCustomerUI().Snapshot().editTexts[index - 1].c_str());
    typed.Trim();
    result->text.Assign(typed.c_str());
    return true;
}

// Reads the mark of checkbox 1..6 into an INT result, which gets 1 when marked and 0 otherwise.
bool GetCheckBoxState(Script &instance, const char *arguments, VariableList &variables, bool checkOnly,
                      EString &error)
{
    ArgumentReader args(arguments, variables, error);
    int32_t index = 0;
    Variable *result = nullptr;
    if (!StartFrame(instance, "Script::CustomerUI_GetCheckboxState", args) || !args.Int(index) ||
        !args.IntResult(result))
        return false;
    if (checkOnly)
        return true;
    if (index < 1 || index > 6) {
        SetError(error, FormatText("Invalid checkbox index %ld", static_cast<long>(index)));
        return false;
    }
    if (!CheckResultVariable("CustomerUI_GetCheckBoxState", 2, result, error))
        return false;
    if (result->type == kVariableInt)
        result->integer = theCustomerUI().Snapshot().checkMarks[index - 1] ? 1 : 0;
    return true;
}

} // namespace

// Compares the instance's handle with SCRIPT_HANDLE_CUSTOMER_UI. Any other handle gets an error
// that quotes displayName.
bool CheckCustomerUIHandle(const Script &instance, const char *displayName, EString &error)
{
    if (instance.m_handle == SCRIPT_HANDLE_CUSTOMER_UI)
        return true;
    SetError(error, FormatText("%s() may only be called from the CustomerUI instance of the interpreter.",
                               displayName));
    return false;
}

bool StartCustomerUIFrame(const Script &instance, const char *displayName, ArgumentReader &args)
{
    // The handle check runs first, and && stops before args.Start() when it fails, so the error
    // names the wrong instance rather than a parse problem.
    return CheckCustomerUIHandle(instance, displayName, args.Error()) && args.Start();
}

bool StartEmptyCustomerUIFrame(const Script &instance, const char *displayName, ArgumentReader &args)
{
    return CheckCustomerUIHandle(instance, displayName, args.Error()) && args.Empty();
}

// The result of SetState is not consulted and its message is dropped.
std::string ShowCustomerUIStateAndWait(int32_t state)
{
    std::string ignored;
    theCustomerUI().SetState(state, ignored);
    std::string text;
    // The loop makes the wait unbounded: a wait of kWaitForever that times out only starts another
    // wait.
    for (;;) {
        switch (theCustomerUI().WaitForOperatorEvent(kWaitForever, text)) {
        case CustomerUI::EventWait::Signalled:
            return text;
        case CustomerUI::EventWait::Released:
            // The program exits; its run is stopped, so no line runs after this one.
            return "";
        case CustomerUI::EventWait::TimedOut:
            break;
        }
    }
}

// Each row pairs a command id with its display name and the screen state it shows, and each row
// gets its own WaitingCommand lambda.
void RegisterCustomerUICommands()
{
    const struct
    {
        int id;
        const char *name;
        int32_t state;
    } waits[] = {
        {cmd::CustomerUI_Login, "Script::CustomerUI_Login", Login},
        {cmd::CustomerUI_SelectAction, "Script::CustomerUI_SelectAction", SelectAction},
        {cmd::CustomerUI_PromptInsertFlowcell, "Script::CustomerUI_PromptInsertFlowcell",
         PromptInsertFlowcell},
        {cmd::CustomerUI_PipetteSample, "Script::CustomerUI_PipetteSample", PipetteSample},
        {cmd::CustomerUI_SampleBeingCollected, "Script::CustomerUI_SampleBeingCollected",
         SampleBeingCollected},
        {cmd::CustomerUI_ShowVideo, "Script::CustomerUI_ShowVideo", ShowVideo},
        {cmd::CustomerUI_PromptForInput, "Script::CustomerUI_PromptForInput", PromptForInput},
        {cmd::CustomerUI_PromptForInputFilename, "Script::CustomerUI_PromptForInputFilename",
         PromptForFilename},
        {cmd::CustomerUI_PromptForInputChecks, "Script::CustomerUI_PromptForInputChecks",
         PromptForInputChecks},
        {cmd::CustomerUI_PromptInfo, "Script::CustomerUI_PromptInfo", CustomerUIState::PromptInfo},
    };
    for (const auto &w : waits)
        RegisterCommandHandler(w.id, WaitingCommand(w.name, w.state));
    // The remaining commands are plain functions, or TextCommand lambdas each bound to one
    // CustomerUIData field.
    RegisterCommandHandler(cmd::CustomerUI_SetTimer, SetTimer);
    RegisterCommandHandler(cmd::CustomerUI_StopTimer, StopTimer);
    RegisterCommandHandler(cmd::CustomerUI_ContinueTimer, ContinueTimer);
    RegisterCommandHandler(cmd::CustomerUI_GetTimerInfo, GetTimerInfo);
    RegisterCommandHandler(cmd::CustomerUI_TriggerEventWhenPumpStopsMoving, TriggerEventWhenPumpStopsMoving);
    RegisterCommandHandler(cmd::CustomerUI_SetTitle,
                           TextCommand("Script::CustomerUI_SetTitle", &CustomerUIData::title));
    RegisterCommandHandler(
        cmd::CustomerUI_SetSelectionActionTitle,
        TextCommand("Script::CustomerUI_SetSelectionActionTitle", &CustomerUIData::selectionTitle));
    RegisterCommandHandler(cmd::CustomerUI_SetNextButtonText,
                           TextCommand("Script::CustomerUI_SetNextButtonText", &CustomerUIData::nextText));
    RegisterCommandHandler(cmd::CustomerUI_SetBackButtonText,
                           TextCommand("Script::CustomerUI_SetBackButtonText", &CustomerUIData::backText));
    RegisterCommandHandler(cmd::CustomerUI_SetTextLine, SetTextLine);
    RegisterCommandHandler(cmd::CustomerUI_SetErrorMessage, SetErrorMessage);
    RegisterCommandHandler(cmd::CustomerUI_SetInput, SetInput);
    RegisterCommandHandler(cmd::CustomerUI_SetInputFilename, SetInputFilename);
    RegisterCommandHandler(cmd::CustomerUI_SetCheckboxInput, SetCheckboxInput);
    RegisterCommandHandler(cmd::CustomerUI_GetTextEditFieldContents, GetTextEditFieldContents);
    RegisterCommandHandler(cmd::CustomerUI_GetCheckBoxState, GetCheckBoxState);
}
