// How the image kit reports a failure: a code saying what kind of failure it was, for callers
// to act on, and a text saying what exactly failed, for the user to read. Every operation of
// the kit that fails leaves both; a text is shown as it is, never parsed.
#ifndef RULOX_IMAGEKIT_KIT_ERROR_H
#define RULOX_IMAGEKIT_KIT_ERROR_H

#include <string>

enum class KitCode {
    None = 0,     // nothing failed
    OutOfMemory,  // an allocation failed
    OverBudget,   // the file or the decode would take more than the memory budget
    CannotRead,   // the file cannot be opened or read, or is not a regular file (the system's
                  // reason, when there is one, ends the text)
    Unrecognised, // no reader takes the data: not a file of a format the kit reads
    Unsupported,  // a format the kit knows, with a feature it does not read or write
    Damaged,      // the data is cut short or does not hold together
    TooLarge,     // the picture or the file is larger than the kit or the format holds
    WriteFailed,  // the output cannot be created or written (the system's reason, when there is
                  // one, ends the text)
    BadArgument,  // the call asks for what cannot be: an empty image, a page the file does not
                  // have, a writer used out of turn
};

// A failure: its code and its text. A default one is no failure.
struct KitError {
    KitCode code = KitCode::None;
    std::string message;

    bool Failed() const { return code != KitCode::None; }
};

// A short generic text for a code ("out of memory", "damaged data", ...), the same for every
// failure of that kind; never null.
const char *KitCodeText(KitCode code);

#endif // RULOX_IMAGEKIT_KIT_ERROR_H
