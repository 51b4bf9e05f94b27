/*
 * Simulates the pumps at addresses 1 and 2 behind a pseudo-terminal. Each request, split off at
 * '\r', gives an address and a command; a queued fault may change or replace the reply, the
 * command runs against that pump's state, and the reply goes out as a framed answer. Positions are
 * not ticked forward: they are worked out from a move's start time, speed and target whenever a
 * command or Pump asks. Handle, InjectFault, Pump and SetPump all hold m_mutex, and Answer keeps
 * each address's replies in due order, ahead of any held bytes.
 */
#include "support/PumpSimulator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantelis::test {

namespace {

constexpr char kEtx = 0x03;
constexpr int kStepsPerStroke = 24000;

// The reply is 0xFF, '/', '0', status, data, ETX, CR, LF; the fault cases in Handle remove or
// overwrite bytes by these offsets.
std::string Frame(char status, const std::string &data)
{
    return std::string("\xFF/0") + status + data + kEtx + "\r\n";
}

// True when strtod read a number at the start; trailing text is ignored, so "12.5x" gives 12.5,
// while "" and "x" fail.
bool ParseDouble(const std::string &text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str();
}

} // namespace

PumpSimulator::PumpSimulator(int baud) : PtyDeviceSimulator(baud, 9600, '\r')
{
    Start();
}

PumpSimulator::~PumpSimulator()
{
    Stop();
}

// Queues count identical faults, each used by one later request to pump 1 or 2; a count of zero or
// less queues none.
void PumpSimulator::InjectFault(Fault fault, int count, char status, int delayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < count; ++i)
        m_faults.push_back({fault, {status, delayMs}});
}

// The address counts from 1, as in Handle. The copy has its position brought up to now, while the
// stored state is left unsettled.
PumpSimulator::PumpState PumpSimulator::Pump(int address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    PumpState state = m_pumps[address - 1];
    state.positionUl = Position(state, SteadyMs());
    return state;
}

void PumpSimulator::SetPump(int address, const PumpState &state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pumps[address - 1] = state;
}

// Linear motion at top speed, with no ramps. Example: start 0, target 500, 100 uL/s, 2000 ms on
// gives 200; after 5000 ms or more it gives 500 exactly. Going down from 500 to 100, 2000 ms gives
// 300.
double PumpSimulator::Position(const PumpState &pump, uint64_t nowMs)
{
    if (!pump.moving)
        return pump.positionUl;
    const double distance = pump.targetUl - pump.startUl;
    const double travelled = pump.topSpeedUlPerSec * static_cast<double>(nowMs - pump.startMs) / 1000.0;
    if (travelled >= std::fabs(distance))
        return pump.targetUl;
    return pump.startUl + (distance < 0 ? -travelled : travelled);
}

void PumpSimulator::Settle(PumpState &pump, uint64_t nowMs)
{
    pump.positionUl = Position(pump, nowMs);
    // The exact comparison holds because Position returns targetUl itself once the distance is
    // covered.
    if (pump.moving && pump.positionUl == pump.targetUl)
        pump.moving = false;
}

void PumpSimulator::Handle(const std::string &request, uint64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LogRequest(request);
    size_t digits = 0;
    while (digits < request.size() && request[digits] >= '0' && request[digits] <= '9')
        ++digits;
    if (digits == 0)
        return;
    // For "2A100" the address is 2 and the command "A100"; requests without leading digits, or to
    // any other address, get no reply and use up no fault.
    const int address = std::atoi(request.substr(0, digits).c_str());
    if (address != 1 && address != 2)
        return; // nobody there
    const std::string command = request.substr(digits);

    Fault fault = Fault::None;
    char faultStatus = 0;
    int delay = 0;
    // The queued fault is used up even when RandomReplies then replaces it.
    if (!m_faults.empty()) {
        fault = m_faults.front().first;
        faultStatus = m_faults.front().second.first;
        delay = m_faults.front().second.second;
        m_faults.pop_front();
    }
    if (RandomReplies())
        fault = Fault::RandomBytes;

    switch (fault) {
    case Fault::Silence:
        return;
    case Fault::RandomBytes:
        Answer(address, RandomBytes(), nowMs);
        return;
    case Fault::Overflow:
        Answer(address, std::string(1023, 'x'), nowMs);
        return;
    case Fault::Status:
        // The command is not executed at all, and the reply only counts as late when a delay was
        // given.
        Answer(address, Frame(faultStatus, ""), nowMs + static_cast<uint64_t>(delay), delay > 0);
        return;
    default:
        break;
    }

    char status = '`';
    const std::string data = Execute(m_pumps[address - 1], command, nowMs, status);
    std::string frame = Frame(status, data);
    switch (fault) {
    case Fault::Late:
        Answer(address, frame, nowMs + static_cast<uint64_t>(delay), true);
        return;
    case Fault::Held:
        // The frame is not sent now; Answer puts it ahead of the next reply to this address.
        m_held[address - 1] += frame;
        return;
    case Fault::Paced:
        Answer(address, frame, nowMs, false, kPacedUsPerByte);
        return;
    case Fault::SplitCrLf:
        // Everything but the LF goes out now, and the LF follows 60 ms later.
        Answer(address, frame.substr(0, frame.size() - 1), nowMs);
        Answer(address, "\n", nowMs + 60);
        return;
    case Fault::LfOnly:
        frame.erase(frame.size() - 2, 1);
        break;
    case Fault::NoEtx:
        frame.erase(frame.size() - 3, 1);
        break;
    case Fault::NoFF:
        frame.erase(0, 1);
        break;
    case Fault::OtherAddress:
        frame[2] = static_cast<char>('0' + address);
        break;
    default:
        break;
    }
    Answer(address, frame, nowMs);
}

void PumpSimulator::Answer(int address, std::string frame, uint64_t dueMs, bool late, int usPerByte)
{
    // Due times per address never go backwards: a late reply due at 1500 pushes a later-asked
    // reply due at 1000 to 1500, so replies keep their order.
    uint64_t &last = m_lastDueMs[address - 1];
    if (dueMs < last)
        dueMs = last;
    last = dueMs;
    std::string &held = m_held[address - 1];
    Send(held + frame, dueMs, late, usPerByte);
    held.clear();
}

std::string PumpSimulator::Execute(PumpState &pump, const std::string &command, uint64_t nowMs, char &status)
{
    // The position is settled first, so reports, relative moves and T all see where the pump is
    // now.
    Settle(pump, nowMs);
    auto busyStatus = [&] { return pump.moving ? '@' : '`'; };
    auto fmt = [](const char *format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    status = busyStatus();
    if (command.empty()) {
        status = 'B';
        return {};
    }
    if (command[0] == '?') {
        const int report = std::atoi(command.c_str() + 1);
        switch (report) {
        case 1:
            // Position in steps: 250 uL in a 500 uL pump gives 250 / 500 * 24000 = 12000.
            return fmt("%.0f", std::round(pump.positionUl / pump.capacityUl * kStepsPerStroke));
        case 4:
            return std::to_string(pump.backlash);
        case 6:
            return "900";
        case 7:
            return fmt("%.0f", pump.topSpeedUlPerSec / pump.capacityUl * kStepsPerStroke);
        case 8:
            return "900";
        case 9:
            return std::to_string(pump.rampUp);
        case 10:
            return std::to_string(pump.rampDown);
        case 16:
            return std::to_string(kStepsPerStroke);
        case 17:
            return std::to_string(pump.capacityUl);
        case 18:
            return fmt("%.1f", pump.positionUl);
        case 20:
            return std::string(1, pump.valve);
        case 29:
            return pump.moving ? "1" : "0";
        case 37:
            return fmt("%g", pump.topSpeedUlPerSec);
        case 45:
            return std::to_string(pump.moves);
        case 53:
            return fmt("%.1f", pump.temperatureF);
        case 76:
            return pump.configuration;
        default:
            status = 'C';
            return {};
        }
    }
    // The order of checks sets the status: an out-of-range target gives 'C' even while moving,
    // then 'O' while moving, then 'G' before Z has run. A move to the current position counts in
    // moves but leaves the pump idle.
    auto startMove = [&](double target) {
        if (target < 0.0 || target > pump.capacityUl) {
            status = 'C';
            return;
        }
        if (pump.moving) {
            status = 'O';
            return;
        }
        if (!pump.initialized) {
            status = 'G';
            return;
        }
        pump.startUl = pump.positionUl;
        pump.targetUl = target;
        pump.startMs = nowMs;
        pump.moving = target != pump.positionUl;
        ++pump.moves;
        status = busyStatus();
    };
    const char verb = command[0];
    const std::string rest = command.substr(1);
    double value = 0.0;
    switch (verb) {
    case 'Z':
        // Set before startMove so that Z is accepted on an uninitialised pump; it stays set even
        // when the move is refused as busy.
        pump.initialized = true;
        startMove(0.0);
        return {};
    case 'K':
        if (!ParseDouble(rest, value))
            status = 'C';
        else
            pump.backlash = static_cast<int32_t>(value);
        return {};
    case 'i':
    case '!':
        return {};
    case 'L': {
        int up = 0, down = 0;
        // Both ramps must parse and lie in 1..40, or neither changes.
        if (std::sscanf(rest.c_str(), "%d,%d", &up, &down) != 2 || up < 1 || up > 40 || down < 1 || down > 40)
            status = 'C';
        else {
            pump.rampUp = up;
            pump.rampDown = down;
        }
        return {};
    }
    case 'V':
        if (!ParseDouble(rest, value) || value <= 0.0)
            status = 'C';
        else
            pump.topSpeedUlPerSec = value;
        return {};
    case 'I':
    case 'O':
    case 'B':
        // A valve letter with any argument is refused; otherwise it only waits for R, which
        // applies it and clears it.
        if (command.size() != 1) {
            status = 'B';
            return {};
        }
        pump.pendingValve = verb;
        return {};
    case 'R':
        if (pump.pendingValve) {
            pump.valve = pump.pendingValve;
            pump.pendingValve = 0;
        }
        return {};
    case 'A':
        if (!ParseDouble(rest, value))
            status = 'C';
        else
            startMove(value);
        return {};
    case 'P':
        if (!ParseDouble(rest, value) || value < 0.0)
            status = 'C';
        else
            startMove(pump.positionUl + value);
        return {};
    case 'D':
        if (!ParseDouble(rest, value) || value < 0.0)
            status = 'C';
        else
            startMove(pump.positionUl - value);
        return {};
    case 'T':
        // Stopping keeps positionUl, the position settled above, so the pump halts where it has
        // got to.
        pump.moving = false;
        status = '`';
        return {};
    case 'U': {
        static const int codes[][2] = {{93, 50},   {94, 100},  {90, 250},  {95, 500},  {96, 1000},
                                       {91, 1250}, {97, 2500}, {92, 5000}, {98, 12500}};
        // The code is looked up in the table, which gives the new capacity; a code not in it gives
        // 'C' and leaves the capacity as it was.
        const int code = std::atoi(rest.c_str());
        for (const auto &entry : codes)
            if (entry[0] == code) {
                pump.capacityUl = entry[1];
                return {};
            }
        status = 'C';
        return {};
    }
    default:
        status = 'B';
        return {};
    }
}

} // namespace vantelis::test
