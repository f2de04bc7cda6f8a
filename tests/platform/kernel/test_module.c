/* A tiny loadable module for the module-loading tests. MODULE_TAG tells the
 * builds apart; w32_ordinal_2 exports addTwo by ordinal. */
int moduleTag(void)
{
    return MODULE_TAG;
}

int addTwo(int value)
{
    return value + 2;
}

extern __typeof(addTwo) w32_ordinal_2 __attribute__((alias("addTwo")));
