// The generic texts of the kit's failure codes.
#include "kit_error.h"

// Each code maps to a string literal, so the returned pointer stays valid for the whole run and is
// not to be freed. A value outside the enumeration matches no case and reaches the last return,
// which keeps the result non-null.
const char *KitCodeText(KitCode code) {
    switch (code) {
    case KitCode::None:
        return "no failure";
    case KitCode::OutOfMemory:
        return "out of memory";
    case KitCode::OverBudget:
        return "more than the memory budget";
    case KitCode::CannotRead:
        return "cannot read the file";
    case KitCode::Unrecognised:
        return "unknown or wrong format";
    case KitCode::Unsupported:
        return "not supported";
    case KitCode::Damaged:
        return "damaged data";
    case KitCode::TooLarge:
        return "too large";
    case KitCode::WriteFailed:
        return "cannot write the file";
    case KitCode::BadArgument:
        return "bad argument";
    }
    return "unknown failure";
}
