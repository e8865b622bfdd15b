// Healing what a run cut off left behind: at the start of every run, and again whenever an
// operation begins, with the machine-wide operation lock held (nothing it touches belongs to a
// live operation then).
//
//   - a placement cut off between its renames is rolled back: every program that stood in place
//     before it stands there again, none of the new set stays, never a mix;
//   - an install cut off before all of its pieces were in place is undone as an uninstall would
//     (the host it registered is registered again by the next install), so the machine looks
//     installed only when it is;
//   - an uninstall cut off is finished;
//   - staging folders and temporary configuration files that no operation holds are removed.
//
// It needs no network, does nothing when the records are empty and nothing is left over, and
// logs under "[recuperacao]" whatever it does.
#pragma once

namespace quelvar {

// The caller holds the operation lock. Idempotent: cut off itself, the next run does the rest.
void recuperaInterrompidas();

}  // namespace quelvar
