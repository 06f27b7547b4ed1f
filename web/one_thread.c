/* libimagequant is built without OpenMP here (a WebAssembly module has no
 * threads): the colour reduction still pins its team to one thread, which
 * is all there is. */
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);

int omp_get_max_threads(void) { return 1; }
void omp_set_num_threads(int threads) { (void)threads; }
