// The placed programs' record, as JSON in one value of the machine's registry.
#include "setup/footprint/placed_programs.hpp"

#include <algorithm>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text_format.hpp"
#include "platform/machine_state.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

constexpr const char* kValorProgramasColocados = "ProgramasColocados";

Status anota(const std::vector<ProgramaColocado>& programas) {
    if (programas.empty())
        return platform::deleteMachineValue(layout().machineStateKey, kValorProgramasColocados);
    json::Array items;
    for (const ProgramaColocado& p : programas)
        items.push_back(json::Object().add("caminho", p.caminho).add("identidade", p.identidade));
    return platform::writeMachineValue(
        layout().machineStateKey, kValorProgramasColocados,
        json::writeCompact(json::Value(json::Object().add("programas", std::move(items)))));
}

}  // namespace

Result<std::vector<ProgramaColocado>> programasColocados() {
    auto text = platform::readMachineValue(layout().machineStateKey, kValorProgramasColocados);
    if (!text)
        return fail(wrapError("registro dos programas colocados: %w", text.error()));
    if (!*text)
        return std::vector<ProgramaColocado>();
    std::optional<std::vector<ProgramaColocado>> programas;
    const auto decodeOne = [](const json::Document& element, ProgramaColocado& p) {
        const json::Field fields[] = {{"caminho", json::into(p.caminho)},
                                      {"identidade", json::into(p.identidade)}};
        return json::decodeObject(element, fields);
    };
    const json::Field fields[] = {
        {"programas", json::intoList<ProgramaColocado>(programas, decodeOne)}};
    if (auto decoded = json::decodeFirstValue(**text, fields); !decoded)
        return fail(wrapError("registro dos programas colocados: %w", decoded.error()));
    return programas.value_or(std::vector<ProgramaColocado>{});
}

Status anotaProgramasColocados(const std::vector<const platform::HeldFile*>& colocados) {
    auto programas = programasColocados();
    if (!programas)
        return fail(programas.error());
    for (const platform::HeldFile* file : colocados) {
        const auto identity = file->identity();
        if (!identity)
            return fail(identity.error());
        std::erase_if(*programas,
                      [&](const ProgramaColocado& p) { return p.caminho == file->path(); });
        programas->push_back({file->path(), textoDeIdentidade(*identity)});
    }
    return anota(*programas);
}

Status esqueceProgramasColocados() {
    return anota({});
}

bool ehProgramaColocado(const platform::HeldFile& file, const std::string& caminho) {
    const auto identity = file.identity();
    const auto programas = programasColocados();
    return identity && programas &&
           std::any_of(programas->begin(), programas->end(), [&](const ProgramaColocado& p) {
               return p.caminho == caminho && p.identidade == textoDeIdentidade(*identity);
           });
}

}  // namespace quelvar
