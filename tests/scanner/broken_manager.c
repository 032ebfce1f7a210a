/* A libtwaindsm.so without the DSM_Entry export. */
int quorvane_not_a_twain_manager(void) { return 0; }
