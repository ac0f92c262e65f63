// The process locale taken from the environment at the start of the run.
#ifndef TRELLIC_LOCALE_SETUP_H
#define TRELLIC_LOCALE_SETUP_H

namespace trellic {

// Sets the process locale from the environment as setlocale(LC_ALL, "")
// does, as far as the program can tell: afterwards the character set, the
// number formats and the message language are the environment's, or all
// stay "C" when the environment names a locale that cannot be loaded.
void set_locale_from_environment();

}  // namespace trellic

#endif
