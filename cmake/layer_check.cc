// Linked with every object of one layer and the layers below it only: an
// unresolved symbol is a call up the stack.
int main() {
  return 0;
}
