// The autostart values, in the desktop user's registry or the machine's.
#include "setup/footprint/autostart.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/text_format.hpp"
#include "platform/account.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "setup/children/processes.hpp"
#include "setup/footprint/boot_start.hpp"
#include "setup/footprint/operation_record.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {
namespace {

// The name a logged-off user's registry is loaded under while its values are deleted. Fixed per
// user, so that a run cut off with it loaded is healed by the next, which finds it still there.
std::string loadedAs(const std::string& sid) {
    return "QuelvarSetup-" + sid;
}

std::string userRunKey(const std::string& hive) {
    return "HKU\\" + hive + "\\" + layout().runSubkey;
}

std::string ownRunKey() {
    return "HKCU\\" + layout().runSubkey;
}

void deleteValues(const std::string& key, const std::vector<std::string>& extraArgs = {},
                  const std::vector<AutostartValue>& values = autostartValues()) {
    for (const AutostartValue& value : values) {
        std::vector<std::string> args = {"delete", key, "/v", value.name, "/f"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        (void)runHidden("reg", args);
    }
}

// Every value is tried; the first failure is returned.
Status addValues(const std::string& key, const std::vector<std::string>& extraArgs,
                 const std::vector<AutostartValue>& values) {
    Status all;
    for (const AutostartValue& value : values) {
        std::vector<std::string> args = {"add",    key,  "/v",       value.name, "/t",
                                         "REG_SZ", "/d", value.path, "/f"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (auto added = runHidden("reg", args); !added && all)
            all = fail(wrapError("%s\\%s: %w", key, value.name, added.error()));
    }
    return all;
}

// For the machine, the agent and the watchdog start by their boot tasks: of the values, only the
// tray's, which each user's session starts, goes in the machine's Run key.
std::vector<AutostartValue> machineValues(bool wanted) {
    std::vector<AutostartValue> values = autostartValues();
    std::erase_if(values, [&](const AutostartValue& value) {
        return (value.name == layout().tray().name) != wanted;
    });
    return values;
}

void deleteMachineValues() {
    deleteValues(layout().machineRunKey, layout().regView64);
}

// How a change reached the registry of another account than ours.
enum class Alcance {
    carregado,    // loaded under the SID: the user is logged on, or something runs as the user
    peloApelido,  // loaded from the profile under loadedAs(sid) for the change, and unloaded
    semPerfil,    // the account and its profile are gone, and its registry with them
};

// Runs `change` on the registry of `sid` (a SID looksLikeSid accepts), given the name HKU knows
// it by for the change. A user who is logged off has no registry loaded: it is loaded from the
// profile's NTUSER.DAT for the change, and unloaded. The profile's path comes from the machine's
// list, which administrators alone write. The file in it is the user's own, and is what Windows
// itself loads at that user's logon; whatever it holds, only our three value names are changed in
// it. An error when the registry could not be reached, the change failed, or it stayed loaded.
Result<Alcance> noRegistroDe(const std::string& sid,
                             const std::function<Status(const std::string& hive)>& change) {
    if (platform::userRegistryLoaded(sid)) {
        if (auto changed = change(sid); !changed)
            return fail(changed.error());
        return Alcance::carregado;
    }
    const std::string alias = loadedAs(sid);
    if (!platform::userRegistryLoaded(alias)) {
        const auto profile = platform::userProfileFolder(sid);
        if (!profile)
            return fail(profile.error());
        if (!*profile)
            return Alcance::semPerfil;
        const std::string file = platform::childPath(**profile, "NTUSER.DAT");
        if (auto loaded = runHidden("reg", {"load", "HKU\\" + alias, file}); !loaded) {
            // The user may have logged on meanwhile, which loads it under the SID.
            if (platform::userRegistryLoaded(sid)) {
                if (auto changed = change(sid); !changed)
                    return fail(changed.error());
                return Alcance::carregado;
            }
            return fail(wrapError("%s: %w", file, loaded.error()));
        }
    }
    const Status changed = change(alias);
    // Unloading writes the registry back to its file. One left loaded would make that user's
    // next logon get a temporary profile: the next run, finding it under the same name, retries.
    if (auto unloaded = runHidden("reg", {"unload", "HKU\\" + alias}); !unloaded) {
        setupLogf("[autostart] AVISO: o registro de %s ficou carregado como HKU\\%s: %v", sid,
                  alias, unloaded.error());
        return fail(wrapError("HKU\\%s ficou carregado: %w", alias, unloaded.error()));
    }
    if (!changed)
        return fail(changed.error());
    return Alcance::peloApelido;
}

// Deletes the values from the registry of `sid`, another account than ours; false when they
// may still be there.
bool deleteUserValues(const std::string& sid) {
    if (!looksLikeSid(sid)) {
        // Nothing could ever be done with it: logged, and no longer noted.
        setupLogf("[autostart] AVISO: usuario anotado invalido: %s", sid);
        return true;
    }
    const auto reached = noRegistroDe(sid, [](const std::string& hive) {
        deleteValues(userRunKey(hive));
        return Status();
    });
    if (!reached) {
        setupLogf("[autostart] AVISO: os valores de autostart de %s ficaram: %v", sid,
                  reached.error());
        return false;
    }
    switch (*reached) {
        case Alcance::carregado:
            if (auto flushed = platform::flushUserRegistry(sid); !flushed)
                setupLogf("[autostart] AVISO: a remocao pode nao estar no disco: %v",
                          flushed.error());
            break;
        case Alcance::peloApelido:
            setupLogf("[autostart] valores removidos do registro de %s (usuario desconectado)",
                      sid);
            break;
        case Alcance::semPerfil:
            setupLogf("[autostart] %s nao tem mais perfil: nada a remover", sid);
            break;
    }
    return true;
}

// The users noted as holding values, in the note's text: SIDs separated by ';' (one, unless an
// earlier user's values could not be taken out). An unreadable note is logged and read as none.
std::vector<std::string> usersOf(std::string_view text) {
    std::vector<std::string> users;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        if (end > 0)
            users.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return users;
}

std::vector<std::string> notedUsers() {
    const auto noted = usuarioDoAutostart();
    if (!noted) {
        setupLogf("[autostart] AVISO: usuario do autostart ilegivel: %v", noted.error());
        return {};
    }
    return usersOf(noted->value_or(""));
}

Status noteUsers(const std::vector<std::string>& users) {
    if (users.empty())
        return esqueceUsuarioDoAutostart();
    std::string text;
    for (const std::string& sid : users)
        text += (text.empty() ? "" : ";") + sid;
    return anotaUsuarioDoAutostart(text);
}

// The account whose logon starts the agents of a start place: the last one noted, as
// escreveAutostart notes it after those whose values it could not take out.
std::string placeUser(const InicioDosAgentes& inicio) {
    if (inicio.como != kInicioNoLogon || inicio.usuarios.empty())
        return {};
    return inicio.usuarios.back();
}

}  // namespace

bool looksLikeSid(std::string_view text) {
    return text.size() > 4 && text.starts_with("S-1-") &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == 'S'; });
}

std::vector<AutostartValue> autostartValues() {
    std::vector<AutostartValue> values;
    for (const AgentProgram& program : layout().agentPrograms)
        values.push_back({program.name, program.path});
    return values;
}

AutostartPlace autostartPlaceFor(std::string_view installingUser, const std::string* desktopUser,
                                 bool paraTodos) {
    if (paraTodos || installingUser == platform::kLocalSystemSid)
        return {layout().machineRunKey, layout().regView64, {}};
    // A desktop that cannot be told is taken for ours, as before the desktop user was asked.
    const std::string user = desktopUser ? *desktopUser : std::string(installingUser);
    if (user == installingUser || !looksLikeSid(user))
        return {ownRunKey(), {}, std::string(installingUser)};
    return {userRunKey(user), {}, user};
}

std::string usuarioDoInicio(bool paraTodos) {
    const auto ours = platform::processUserSid();
    const std::string installing = ours ? *ours : std::string();
    const auto desktop = platform::desktopUserSid();
    return autostartPlaceFor(installing, desktop ? &*desktop : nullptr, paraTodos).user;
}

void escreveAutostart(bool paraTodos) {
    // An account that cannot be told is not SYSTEM: SYSTEM's token always names it.
    const auto ours = platform::processUserSid();
    const std::string installing = ours ? *ours : std::string();
    const auto desktop = platform::desktopUserSid();
    const AutostartPlace place =
        autostartPlaceFor(installing, desktop ? &*desktop : nullptr, paraTodos);
    const bool machine = place.user.empty();
    if (machine) {
        setupLogf(
            "[install] autostart %s: agente e watchdog por tarefas de inicializacao; a "
            "bandeja em %s, para o logon de qualquer usuario",
            installing == platform::kLocalSystemSid ? "pela conta SYSTEM" : "da maquina",
            place.key);
    } else if (!desktop) {
        setupLogf(
            "[install] AVISO: a conta da area de trabalho nao pode ser identificada (%v); "
            "autostart em %s",
            desktop.error(), place.key);
    } else if (place.user != installing) {
        setupLogf("[install] autostart no registro de %s, o usuario da area de trabalho: %s",
                  place.user, place.key);
    }

    // In one place only: values an earlier install left in another would start a second set of
    // agents at the next logon, and values in another user's registry would start them as that
    // user.
    // Users whose values an earlier install left and could not be taken out stay noted beside
    // this one: forgetting them would strand their values, which no later run could find.
    std::vector<std::string> users;
    for (const std::string& sid : notedUsers()) {
        if (sid != place.user && sid != installing && !deleteUserValues(sid))
            users.push_back(sid);
    }
    if (!machine)
        users.push_back(place.user);
    if (auto written = noteUsers(users); !written) {
        // Values nobody could find again would outlive the uninstall, naming a path any user may
        // fill once the folder is gone.
        setupLogf("[install] AVISO: autostart nao gravado, o usuario nao pode ser anotado: %v",
                  written.error());
        if (!machine)
            return;
    }
    // Noted before anything changes, so that later runs (an update, a repair) start the agents as
    // this install placed them, also when it is cut off below.
    const std::string_view inicio = machine ? kInicioPelaTarefa : kInicioNoLogon;
    if (auto noted = anotaInicioDosAgentes(inicio); !noted)
        setupLogf("[install] AVISO: o inicio dos agentes nao foi anotado: %v", noted.error());
    if (machine)
        (void)registraTarefasDeInicio();
    (void)addValues(place.key, place.extraArgs, machine ? machineValues(true) : autostartValues());
    if (machine) {
        // An install for the machine by the release before this one put the agents' values here.
        deleteValues(layout().machineRunKey, layout().regView64, machineValues(false));
    } else {
        deleteMachineValues();
        // A wizard's install over one for the machine: the agents start at this user's logon.
        apagaTarefasDeInicio();
    }
    if (machine || place.user != installing)
        deleteValues(ownRunKey());
    const std::string flushedUser = machine || place.user == installing ? "" : place.user;
    if (auto flushed = platform::flushUserRegistry(flushedUser); !flushed)
        setupLogf("[install] AVISO: os valores de autostart podem nao estar no disco: %v",
                  flushed.error());
}

void apagaAutostart() {
    deleteValues(ownRunKey());
    // An install for the machine put the tray's in the machine's Run key instead (and the release
    // before this one all three), and the agents in boot tasks.
    deleteMachineValues();
    apagaTarefasDeInicio();
    if (auto forgotten = esqueceInicioDosAgentes(); !forgotten)
        setupLogf("[autostart] AVISO: o inicio dos agentes ficou anotado: %v", forgotten.error());
    (void)platform::flushUserRegistry();
    const auto ours = platform::processUserSid();
    // Noted until gone: a user whose registry could not be reached stays noted, and the next
    // install or uninstall tries again.
    std::vector<std::string> left;
    for (const std::string& sid : notedUsers()) {
        if (!(ours && sid == *ours) && !deleteUserValues(sid))
            left.push_back(sid);
    }
    if (auto noted = noteUsers(left); !noted)
        setupLogf("[autostart] AVISO: o usuario do autostart ficou anotado: %v", noted.error());
}

Result<InicioDosAgentes> inicioAnotado() {
    const auto como = inicioDosAgentes();
    if (!como)
        return fail(wrapError("inicio dos agentes: %w", como.error()));
    const auto usuarios = usuarioDoAutostart();
    if (!usuarios)
        return fail(wrapError("usuario do autostart: %w", usuarios.error()));
    InicioDosAgentes inicio;
    if (*como && (**como == kInicioPelaTarefa || **como == kInicioNoLogon))
        inicio.como = **como;
    inicio.usuarios = usersOf(usuarios->value_or(""));
    return inicio;
}

Result<bool> devolveInicio(const InicioDosAgentes& anterior) {
    const bool machine = anterior.como == kInicioPelaTarefa;
    const std::string user = placeUser(anterior);
    if (!machine && (anterior.como != kInicioNoLogon || !looksLikeSid(user)))
        return fail("o inicio anterior nao e um que este programa anote");
    // Each step below leaves the notes telling the earlier place only once it stands whole, so
    // that a run cut off (or failed) halfway finds them still different, and does it again.
    const auto agora = inicioAnotado();
    if (agora && agora->como == anterior.como && placeUser(*agora) == user)
        return false;
    const std::vector<std::string> noted = notedUsers();
    const auto ours = platform::processUserSid();
    const std::string running = ours ? *ours : std::string();
    // Another user's registry loaded under its SID is flushed with ours below; one loaded from
    // its file for the change was written back by its unload.
    bool userLoaded = false;

    // Values of every user but the earlier one go; a user whose registry cannot be reached now
    // stays noted, for a later install or uninstall to take them out.
    const auto othersOut = [&] {
        std::vector<std::string> kept;
        for (const std::string& sid : noted) {
            if (sid != user && sid != running && !deleteUserValues(sid))
                kept.push_back(sid);
        }
        if (user != running)
            deleteValues(ownRunKey());
        return kept;
    };
    if (machine) {
        if (!registraTarefasDeInicio())
            return fail("as tarefas de inicializacao nao foram registradas");
        if (auto added = addValues(layout().machineRunKey, layout().regView64, machineValues(true));
            !added)
            return fail(added.error());
        deleteValues(layout().machineRunKey, layout().regView64, machineValues(false));
        // Users left noted hold no start of this installation: nothing but their values depends on
        // the note, and those are gone or still to go.
        if (auto written = noteUsers(othersOut()); !written)
            setupLogf("[autostart] AVISO: o usuario do autostart ficou anotado: %v",
                      written.error());
    } else {
        // Noted before its values are written, so that an uninstall finds them; first of all, so
        // that until they stand the note still names the place that stands now.
        std::vector<std::string> first = {user};
        for (const std::string& sid : noted) {
            if (sid != user)
                first.push_back(sid);
        }
        if (auto written = noteUsers(first); !written)
            return fail(wrapError("usuario do autostart: %w", written.error()));
        if (user == running) {
            if (auto added = addValues(ownRunKey(), {}, autostartValues()); !added)
                return fail(added.error());
        } else {
            const auto reached = noRegistroDe(user, [](const std::string& hive) {
                return addValues(userRunKey(hive), {}, autostartValues());
            });
            if (!reached)
                return fail(wrapError("registro de %s: %w", user, reached.error()));
            userLoaded = *reached == Alcance::carregado;
            // The account is gone: no logon of it starts anything, as before the re-install.
            if (*reached == Alcance::semPerfil)
                setupLogf("[autostart] %s nao tem mais perfil: nada a devolver ao seu registro",
                          user);
        }
        deleteMachineValues();
        apagaTarefasDeInicio();
        std::vector<std::string> kept = othersOut();
        kept.push_back(user);
        if (auto written = noteUsers(kept); !written)
            return fail(wrapError("usuario do autostart: %w", written.error()));
    }
    if (auto kind = anotaInicioDosAgentes(anterior.como); !kind)
        return fail(wrapError("inicio dos agentes: %w", kind.error()));
    for (const std::string& flushedUser :
         userLoaded ? std::vector<std::string>{"", user} : std::vector<std::string>{""}) {
        if (auto flushed = platform::flushUserRegistry(flushedUser); !flushed)
            setupLogf("[autostart] AVISO: os valores de autostart podem nao estar no disco: %v",
                      flushed.error());
    }
    return true;
}

}  // namespace quelvar
