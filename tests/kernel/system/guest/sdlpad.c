// A game as it meets a pad of the daemon: SDL2's game controller API, with
// nothing told about the pad beforehand.
//
//   sdlpad NAME N MS
//       finds the joystick named NAME and prints "guid GUID", then, as a
//       controller, "controller yes|no" (SDL_IsGameController), "name NAME"
//       and "mapping MAPPING" from the open controller, "ready", then the
//       first N controller button events as "button NAME down|up" (SDL's
//       names: a, b, dpup...), one a line as they arrive. Status 0 after N
//       events, 1 when MS milliseconds pass first, 2 when SDL cannot start,
//       finds no such joystick or cannot open it as a controller.
//   sdlpad entry GUID
//       what SDL was given for GUID, run where it sees no joystick (so it
//       makes no mapping of its own): "joysticks N", then "entry MAPPING"
//       or "entry none" for GUID and again for GUID without its name's CRC,
//       as database entries are written. Its database, SDL_GAMECONTROLLERCONFIG
//       and a file named by SDL_GAMECONTROLLERCONFIG_FILE are all it reads.
//
// Built on the host against Debian's libsdl2-dev and linked to its shared
// library, which the guest has from Debian's libsdl2-2.0-0.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void line(const char *what, const char *value)
{
    printf("%s %s\n", what, value ? value : "none");
    fflush(stdout);
}

static int find(const char *name)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        const char *n = SDL_JoystickNameForIndex(i);
        if (n && strcmp(n, name) == 0)
            return i;
    }
    return -1;
}

static int entry(const char *text)
{
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "sdlpad: SDL_Init: %s\n", SDL_GetError());
        return 2;
    }
    printf("joysticks %d\n", SDL_NumJoysticks());
    SDL_JoystickGUID guid = SDL_JoystickGetGUIDFromString(text);
    for (int pass = 0; pass < 2; pass++) {
        char *mapping = SDL_GameControllerMappingForGUID(guid);
        line("entry", mapping);
        SDL_free(mapping);
        // Bytes 2 and 3: the CRC of the device's name.
        guid.data[2] = guid.data[3] = 0;
    }
    SDL_Quit();
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "entry") == 0)
        return entry(argv[2]);
    if (argc != 4) {
        fprintf(stderr, "usage: sdlpad NAME N MS | sdlpad entry GUID\n");
        return 2;
    }
    const char *name = argv[1];
    int count = atoi(argv[2]);
    Uint32 ms = (Uint32)atoi(argv[3]);
    SDL_version v;
    SDL_GetVersion(&v);
    printf("sdl %d.%d.%d\n", v.major, v.minor, v.patch);

    if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
        fprintf(stderr, "sdlpad: SDL_Init: %s\n", SDL_GetError());
        return 2;
    }
    int index = find(name);
    if (index < 0) {
        fprintf(stderr, "sdlpad: no joystick named \"%s\" among %d\n", name, SDL_NumJoysticks());
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            fprintf(stderr, "sdlpad: joystick %d: \"%s\"\n", i, SDL_JoystickNameForIndex(i));
        SDL_Quit();
        return 2;
    }
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    line("guid", guid);

    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "sdlpad: SDL_InitSubSystem: %s\n", SDL_GetError());
        SDL_Quit();
        return 2;
    }
    index = find(name);
    line("controller", index >= 0 && SDL_IsGameController(index) ? "yes" : "no");
    SDL_GameController *pad = index >= 0 ? SDL_GameControllerOpen(index) : NULL;
    if (!pad) {
        fprintf(stderr, "sdlpad: SDL_GameControllerOpen: %s\n", SDL_GetError());
        SDL_Quit();
        return 2;
    }
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    line("name", SDL_GameControllerName(pad));
    char *mapping = SDL_GameControllerMapping(pad);
    line("mapping", mapping);
    SDL_free(mapping);
    printf("ready\n");
    fflush(stdout);

    Uint32 end = SDL_GetTicks() + ms;
    int seen = 0, status = 1;
    while (seen < count) {
        Sint32 left = (Sint32)(end - SDL_GetTicks());
        if (left <= 0)
            break;
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, left))
            continue;
        if ((e.type != SDL_CONTROLLERBUTTONDOWN && e.type != SDL_CONTROLLERBUTTONUP) || e.cbutton.which != id)
            continue;
        printf("button %s %s\n", SDL_GameControllerGetStringForButton((SDL_GameControllerButton)e.cbutton.button),
               e.type == SDL_CONTROLLERBUTTONDOWN ? "down" : "up");
        fflush(stdout);
        seen++;
    }
    if (seen == count)
        status = 0;
    SDL_GameControllerClose(pad);
    SDL_Quit();
    return status;
}
