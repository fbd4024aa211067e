/* The folder's own: its sources and its tests include it, nothing else. */
enum
{
    hidden = 1
};
