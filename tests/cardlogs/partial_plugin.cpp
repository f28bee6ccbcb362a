/* A brik_cli plug-in that lacks the memory display function: the library
   loads, the lookup of the function fails. */
extern "C" __attribute__((visibility("default"))) int
brik_cli_print_power_on(int, const void *, const void *, const void *)
{
    return 0;
}
