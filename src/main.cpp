// Entry point of Zelvin.

int main() { return 0; }
