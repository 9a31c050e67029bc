function remove_tree(d)
  % Removes the folder d and everything in it, if it exists, without asking.
  if exist(d, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(d, 's');
  end
end
