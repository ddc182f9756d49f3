/* A program of a trading client's own, built against the installed tree only. */
#include <stdio.h>
#include <string.h>

#include <vel_api.h>

int main(void) {
    vel_service_t *service = vel_service_create(NULL, NULL);
    if (!service) return 1;
    vel_session_t *session = vel_session_create(service, "127.0.0.1", 9, NULL, 1, 3, NULL);
    if (!session || vel_session_is_connected(session) != 0) return 2;
    if (vel_session_destroy(session) != 0 || vel_service_destroy(service) != 0) return 3;
    printf("%s\n", vel_get_version());
    return strcmp(vel_get_version(), "2.0.3") == 0 ? 0 : 4;
}
