// Argument types of the hub commands.
#pragma once

namespace Nuvrasystem {

// Unit of a session time limit: 1 minutes, any other value seconds.
enum TimeUnit { TimeUnit_Seconds = 0, TimeUnit_Minutes = 1 };

// How a choice question shows its options on the devices.
enum DisplayOption : int {
    DisplayOption_Digits = 0,
    DisplayOption_Numbers = DisplayOption_Digits,
    DisplayOption_LowerCase = 1,
    DisplayOption_UpperCase = 2
};

// Characters allowed in device names.
enum CharacterType : int {
    CharacterType_Any = 0,
    CharacterType_Numeric = 1,
    CharacterType_AlphanumericLower = 2,
    CharacterType_AlphanumericUpper = 3,
    CharacterType_AutoCapital = 4
};

} // namespace Nuvrasystem
