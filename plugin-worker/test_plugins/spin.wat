;; Never returns; only the runtime's limits end it.
(module
  (func (export "quobi_run") (result i32)
    (loop $forever
      (br $forever))
    (i32.const 0)))
