"""pytest plugin: gives an older scipy the name scipy.sparse.sparray.

networkx's backend test mode imports scipy.sparse.sparray, the base class of
scipy's sparse arrays, to reject sparse results.  scipy before 1.11 (Debian
12 has 1.10) calls that class scipy.sparse._arrays._sparray.
"""

import scipy.sparse

if not hasattr(scipy.sparse, "sparray"):
    from scipy.sparse._arrays import _sparray

    scipy.sparse.sparray = _sparray
