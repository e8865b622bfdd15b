// The program's version: no point ever stops it.
#include "interruption/interruption_point.hpp"

namespace quelvar {

void pontoDeInterrupcao(std::string_view) {}

}  // namespace quelvar
