// Entry point of the trellic program.
int main() { return 0; }
