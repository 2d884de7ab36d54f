/*
 * Gives each attribute its source spelling, and empty text for a value outside the enum.
 */
#include "MacroLib/TWMAttribute.h"

std::string_view syntax(TWMAttribute attribute) {
    switch (attribute) {
    case TWMAttribute::ignoreCase: return "$ignore_case";
    case TWMAttribute::anyClick: return "$any_click";
    case TWMAttribute::noOverride: return "$no_override";
    }
    return "";
}
