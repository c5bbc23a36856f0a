SELECT load_extension('libm.so.6')
SELECT load_extension('../escape')