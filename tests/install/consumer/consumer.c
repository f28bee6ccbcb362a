/* A C99 program of a library user: shows the exception log of the store
   named on the command line, which goes through the exclog plug-in. */
#include <stdio.h>

#include <plog_err_msg.h>

int main(int argc, char **argv)
{
    uint16_t file_type = 1;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer STORE\n");
        return 2;
    }
    if (plog_store_dir_set(argv[1]) != 0)
        return 1;
    return plog_show_file_type(NULL, NULL, &file_type, NULL, 1, NULL, NULL, NULL, NULL) == 0 ? 0
                                                                                             : 1;
}
