#include "analysis/LPCurve.h"

#include "Ostravo/ProfileValues.h"
#include "platform/Files.h"

#include <string>

namespace {

// Values are read as text of at most 30 characters.
constexpr uint32_t kNumberSize = 31;

} // namespace

bool LPCurveParams::Load(double gd_conc, const char *path, EString &error)
{
    const char *file = path != nullptr ? path : "";
    if (!platform::FileExists(file)) {
        error.Append("Missing file: ");
        error.Append(file);
        error.Append("\n");
        return false;
    }
    const struct
    {
        const char *key;
        double *value;
        const char *missing; // said when it is missing or 0; null: not checked
    } values[] = {
        {"ChiGd_factor", &ChiGd_factor, "ChiGd_factor missing or invalid"},
        {"rhobuffer", &rhobuffer, "rhobuffer is missing or invalid"},
        {"munot", &munot, "munot missing or invalid"},
        {"g", &g, "g missing or invalid"},
        {"cubic", &cubic, "cubic missing or invalid"},
        {"square", &square, "square missing or invalid"},
        {"linear", &linear, "linear missing or invalid"},
        {"constant", &constant, "constant missing or invalid"},
        {"mag_gap", &mag_gap, "mag_gap missing or invalid"},
        {"ChiPar", &ChiPar, nullptr},
    };
    // Each value is read whole, '.' the decimal point whatever the C library's locale, an exponent
    // allowed (the constants are written so): one with anything but a number in it is named with its
    // text and reads as 0; a missing one reads as 0.
    std::string messages;
    for (const auto &v : values) {
        double number = 0.0;
        std::string text;
        const Ostravo::KeyNumber read =
            Ostravo::ReadProfileWholeDecimal(kLPCurveParamsSection, v.key, file, number, &text,
                                             Ostravo::DecimalExponent::Allowed, kNumberSize);
        *v.value = read == Ostravo::KeyNumber::Number ? number : 0.0;
        if (read == Ostravo::KeyNumber::NotANumber)
            messages += std::string(v.key) + "=" + text + " is not a number\n";
        else if (v.missing && *v.value == 0.0)
            messages += std::string(v.missing) + "\n";
    }

    Gd_conc = gd_conc;
    rhof = gd_conc * 0.275 + rhobuffer;
    ChiGd = gd_conc * ChiGd_factor;

    if (messages.empty()) {
        error.Assign("");
        valid = true;
        return true;
    }
    error.Assign((std::string(file) + ":\n" + messages).c_str());
    return false;
}
