// Loads what it is linked with and exits: the start-up bench's measure of loading alone.
int main() { return 0; }
